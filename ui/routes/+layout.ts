// The page is built in the web view only; there is no server to render it.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'never';
