// Stand-in for SvelteKit's `$app/state` in component tests.
export const page = $state({ url: new URL('http://localhost/'), status: 200, error: null as { message: string } | null });
