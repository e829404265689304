// A user command as keys, buttons and menus run it: whether it can run now, and how.
export interface UserAction<Args extends unknown[] = []> {
  enabled: boolean;
  run: (...args: Args) => void;
}

// A button's press: the action runs only while enabled.
export const press = (action: UserAction) => () => {
  if (action.enabled) action.run();
};

// Runs the first of a command's actions that can run now; false when none can, so that a key no
// action takes is left to the page.
export function runFirstEnabled<Args extends unknown[]>(
  actions: readonly (UserAction<Args> | undefined)[],
  ...args: Args
): boolean {
  const action = actions.find((a) => a?.enabled);
  action?.run(...args);
  return action !== undefined;
}
