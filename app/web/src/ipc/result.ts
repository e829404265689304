// The result envelope of most command calls: failures become values a page branches on.

export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

// An enveloped call: the core's errors and the framework's refusals become values; a failure of
// the page itself (an `Error`) is thrown on.
export async function enveloped<T, E>(call: Promise<T>): Promise<Result<T, E>> {
  try {
    return { status: "ok", data: await call };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as E };
  }
}
