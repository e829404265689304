// Class-name and identifier helpers shared by every control.

export function joinClassNames(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(" ");
}

// A document-unique identifier for gradients and masks inside a drawing, from React's `useId`.
export function svgLocalId(reactId: string): string {
  return `g${reactId.replace(/[^A-Za-z0-9_-]/g, "")}`;
}

// An Escape or any key that ends or continues an input-method composition closes nothing.
export function isComposing(event: KeyboardEvent | { isComposing?: boolean; keyCode?: number }): boolean {
  return Boolean(event.isComposing) || event.keyCode === 229;
}
