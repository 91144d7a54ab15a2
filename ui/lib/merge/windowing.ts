// Which rows of the output preview are near its viewport. In this web view every element costs, so
// the preview builds only the rows in the window and stands the rest in by their height.

export interface Span {
  from: number;
  to: number;
}

// Rows [from, to) of a run of equal rows starting at `top` that meet the window [winTop, winBottom).
export function rowSpan(top: number, count: number, rowHeight: number, winTop: number, winBottom: number): Span {
  if (count <= 0 || rowHeight <= 0) return { from: 0, to: 0 };
  const from = Math.min(count, Math.max(0, Math.floor((winTop - top) / rowHeight)));
  const to = Math.min(count, Math.max(0, Math.ceil((winBottom - top) / rowHeight)));
  return to > from ? { from, to } : { from: 0, to: 0 };
}

// An attachment that reports an element's height whenever it changes. Sizes come from a resize
// observer, which reports after layout: measuring while a list is being built would force a
// layout of the whole page for each element.
export function observeSize(apply: (height: number) => void) {
  return (el: HTMLElement) => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.borderBoxSize?.[0];
      apply(box ? box.blockSize : el.getBoundingClientRect().height);
    });
    observer.observe(el);
    return () => observer.disconnect();
  };
}
