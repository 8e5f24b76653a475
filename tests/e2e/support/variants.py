"""The program variants that the build describes in <build>/variants/<name>.json."""

import json
import os
from dataclasses import dataclass

from release_version import release_path


@dataclass(frozen=True)
class Variant:
    name: str
    program: str
    payload: str
    host: str
    digest: str
    size: int
    test_only: bool = False  # built for tests only (tests/wine/variants), never released

    @property
    def url_path(self):
        return release_path(self.digest)

    @property
    def url(self):
        return f"https://{self.host}{self.url_path}"


def load_variant(build_dir, name):
    with open(os.path.join(build_dir, "variants", f"{name}.json")) as f:
        fields = json.load(f)
    return Variant(**{key: fields[key] for key in Variant.__dataclass_fields__ if key in fields})
