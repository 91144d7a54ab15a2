import { describe, expect, it } from 'vitest';

// The route table is the file tree under ui/routes; these are the pages the program serves.
const files = import.meta.glob('./**/+{page,layout,error}.svelte');

describe('route table', () => {
  it('holds the three routes, their layouts and the error page', () => {
    expect(Object.keys(files).sort()).toEqual([
      './+error.svelte',
      './+layout.svelte',
      './+page.svelte',
      './about/+layout.svelte',
      './about/+page.svelte',
      './settings/+layout.svelte',
      './settings/+page.svelte'
    ]);
  });
});
