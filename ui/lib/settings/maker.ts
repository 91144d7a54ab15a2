// Our own project site: the name shown in the About copyright line and the address its credit opens.
export const MAKER_NAME = 'the Pellivar contributors';
export const MAKER_SITE_NAME = 'pellivar.example.org';
export const MAKER_SITE_URL = 'https://pellivar.example.org';
