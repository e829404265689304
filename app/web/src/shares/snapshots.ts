// Snapshots carry a revision that grows with every change: the newest wins, an equal one replaces.
export function newerSnapshot<T extends { revision: number }>(shown: T | null, next: T): T {
  return shown && shown.revision > next.revision ? shown : next;
}
