"""A control group of a test's own, for limits that make a fault happen for real: so few tasks
that a thread cannot be created, or so little CPU time that a quick step lasts for seconds.

    group = ControlGroup("cpu")        # raises ControlGroupUnavailable where it cannot be made
    group.limit_cpu(0.02)              # 2 % of one CPU
    running = cache.start(group.wrap(cache.download_args()))
    ...
    group.remove()                     # once the wrapped program has ended

Works on the version 1 hierarchy of the controller (/sys/fs/cgroup/<controller>) and on the
unified one where the controller is enabled for the root's children.
"""
import pathlib
import uuid

ROOT = pathlib.Path("/sys/fs/cgroup")
CPU_PERIOD_US = 100_000


class ControlGroupUnavailable(Exception):
    pass


class ControlGroup:
    def __init__(self, controller):
        separate = ROOT / controller
        if (separate / "tasks").exists():
            self.unified, base = False, separate
        elif controller in _words(ROOT / "cgroup.subtree_control"):
            self.unified, base = True, ROOT
        else:
            raise ControlGroupUnavailable(f"no {controller} control group hierarchy on this machine")
        self.path = base / f"quorvane-e2e-{uuid.uuid4().hex}"
        try:
            self.path.mkdir()
        except OSError as error:
            raise ControlGroupUnavailable(f"cannot make a {controller} control group: {error}") from error

    def _set(self, name, value):
        (self.path / name).write_text(str(value))

    def limit_tasks(self, limit):
        """At most `limit` tasks, threads included."""
        self._set("pids.max", limit)

    def limit_cpu(self, share):
        """At most `share` of one CPU's time."""
        quota = max(1000, int(CPU_PERIOD_US * share))
        if self.unified:
            self._set("cpu.max", f"{quota} {CPU_PERIOD_US}")
        else:
            self._set("cpu.cfs_period_us", CPU_PERIOD_US)
            self._set("cpu.cfs_quota_us", quota)

    def wrap(self, args):
        """The command, started inside the group."""
        return ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', str(self.path)] + list(args)

    def remove(self):
        self.path.rmdir()  # empty again once the wrapped program has ended


def _words(path):
    try:
        return path.read_text().split()
    except OSError:
        return []
