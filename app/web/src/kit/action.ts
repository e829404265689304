// A user command as keys, buttons and menus run it: whether it can run now, and how.
export interface UserAction<Args extends unknown[] = []> {
  enabled: boolean;
  run: (...args: Args) => void;
}

// A button's press: the action runs only while enabled.
export const press = (action: UserAction) => () => {
  if (action.enabled) action.run();
};
