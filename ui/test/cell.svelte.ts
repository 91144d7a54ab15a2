// A reactive value for tests of plain classes whose inputs are getters over component state.
export function cell<T>(initial: T): { value: T } {
  let value = $state.raw(initial);
  return {
    get value() {
      return value;
    },
    set value(next: T) {
      value = next;
    }
  };
}
