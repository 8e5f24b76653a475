"""A set-up that a security or fault table needs and this machine lacks. Outside CI the table
skips with the reason; under CI (CI=true, as CI services set it) it fails, so that a CI that
lost root, loop devices or control groups can never pass without the table."""
import os

import pytest


def under_ci():
    return os.environ.get("CI") == "true"


def unavailable(reason):
    if under_ci():
        pytest.fail(f"{reason}: under CI this table must run")
    pytest.skip(reason)


def needs_root(reason):
    """An autouse fixture body for a module whose every row needs root."""
    if os.geteuid() != 0:
        unavailable(reason)
