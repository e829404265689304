// The typed command calls. Until the generated bindings land, only the calls the shared chunks
// make themselves are here.
import { invoke } from "./framework";
import { enveloped, type Result } from "./result";

export interface TitleBarInsets {
  height: number;
  buttonsEnd: number;
}

export const commands = {
  windowTitleBar: (): Promise<Result<TitleBarInsets | null, unknown>> => enveloped(invoke("window_title_bar")),
};
