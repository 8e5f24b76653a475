"""Runs a command in network and mount namespaces of its own:

    /usr/bin/python3 tests/wine/in_private_namespaces.py COMMAND [ARGUMENT...]

The namespaces this process had are left in QUORVANE_OUTER_NAMESPACES, so that the command can
tell that it really runs in others (lane.in_private_namespaces). Mounts stay private: nothing
bound inside reaches the host. Needs root (or CAP_SYS_ADMIN) and util-linux's unshare.
"""
import os
import sys

KINDS = ("net", "mnt")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    os.environ["QUORVANE_OUTER_NAMESPACES"] = " ".join(os.readlink(f"/proc/self/ns/{kind}") for kind in KINDS)
    os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--", *sys.argv[1:]])


if __name__ == "__main__":
    main()
