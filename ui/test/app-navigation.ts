// Stand-in for SvelteKit's `$app/navigation` in component tests.
export async function goto(_url: string): Promise<void> {}
