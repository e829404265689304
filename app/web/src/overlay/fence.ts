// Which session a page may still show: ids only grow, and an end settles every older id.
export class SessionFence {
  latest = 0;
  current: number | null = null;

  begin(id: number): boolean {
    if (id <= this.latest) return false;
    this.latest = id;
    this.current = id;
    return true;
  }

  end(id: number): boolean {
    if (id < this.latest) return false;
    this.latest = id;
    this.current = null;
    return true;
  }

  isCurrent(id: number): boolean {
    return this.current === id;
  }
}
