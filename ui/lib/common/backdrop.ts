// Closing an overlay by a click beside its panel. A press that began in the panel (selecting text,
// say) and ends beside it is no click beside it, though the web view sends that click to the backdrop.
export function backdropDismiss(onClose: () => void) {
  let pressInPanel = false;
  return {
    onmousedown(event: MouseEvent) {
      pressInPanel = event.target !== event.currentTarget;
    },
    onclick(event: MouseEvent) {
      const inPanel = pressInPanel;
      pressInPanel = false;
      if (event.target === event.currentTarget && !inPanel) onClose();
    }
  };
}
