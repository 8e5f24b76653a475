"""The release the build names, from its one definition, the project() line of the top
CMakeLists.txt: the product's download path and User-Agent carry its version."""

import pathlib
import re

_PROJECT = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"


def _project_version():
    match = re.search(r"project\(\s*quorvane-fetch\s+VERSION\s+([0-9.]+)", _PROJECT.read_text())
    if match is None:
        raise RuntimeError(f"{_PROJECT} declares no project version")
    return match.group(1)


VERSION = _project_version()
PATH_PREFIX = f"/releases/Quorvane/{VERSION}/"
USER_AGENT = f"Quorvane-Setup/{VERSION}"


def release_path(digest):
    """The request path of the payload with this SHA-256."""
    return f"{PATH_PREFIX}{digest}.7z"
