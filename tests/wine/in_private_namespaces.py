"""Runs a command in network and mount namespaces of its own:

    /usr/bin/python3 tests/wine/in_private_namespaces.py COMMAND [ARGUMENT...]

The namespaces this process had are left in QUORVANE_OUTER_NAMESPACES, so that the command can
tell that it really runs in others (lane.in_private_namespaces). Mounts stay private: nothing
bound inside reaches the host. Needs root and util-linux's unshare; without root the command
runs in this process's namespaces, where the lane skips.
"""
import os
import sys

KINDS = ("net", "mnt")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    os.environ["QUORVANE_OUTER_NAMESPACES"] = " ".join(os.readlink(f"/proc/self/ns/{kind}") for kind in KINDS)
    if os.geteuid() != 0:
        # Without root the namespaces cannot be made: the command runs as it is and the lane's
        # fixtures skip with the reason. As root a failure to make them is an error.
        print("in_private_namespaces: not root, running without private namespaces", file=sys.stderr)
        os.execvp(sys.argv[1], sys.argv[1:])
    os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--", *sys.argv[1:]])


if __name__ == "__main__":
    main()
