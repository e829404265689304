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

// What a key stands for in a registry: the action it names with its arguments, or the actions it
// names in order, of which the first one enabled runs.
export type KeyCommand<Actions> =
  | {
      [Id in keyof Actions]-?: [Id, ...(NonNullable<Actions[Id]> extends UserAction<infer Args> ? Args : never)];
    }[keyof Actions]
  | [(keyof Actions)[]];

// Runs a key's command on a registry; false when none of its actions can run now.
export function runKeyCommand<Actions>(actions: Partial<Actions>, [ids, ...args]: KeyCommand<Actions>): boolean {
  return runFirstEnabled(
    [ids].flat().map((id) => actions[id as keyof Actions] as UserAction<unknown[]> | undefined),
    ...args,
  );
}
