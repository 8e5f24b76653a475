"""What the builders of the sample setups (tools/nsis-plugin/, tools/inno-plugin/) share: where a
variant of the Windows build and its plugin are found, the inputs a setup is filled in with, and
the command line."""
import argparse
import json
import sys
from pathlib import Path

PRIMARY = "quorvane-fetch"


def variant_settings(build_dir, variant):
    """<build-dir>/variants/<variant>.json: the fetcher's program, payload digest and URL."""
    described = Path(build_dir) / "variants" / f"{variant}.json"
    if not described.exists():
        raise FileNotFoundError(f"{build_dir} holds no {variant}: make the Windows build first, "
                                "cmake --preset windows && cmake --build build/windows")
    with open(described) as f:
        return json.load(f)


def plugin_folder(build_dir, kind, variant):
    """Where the plugin built with the variant's fetcher is: <build-dir>/<kind>/ for the primary
    program's, <build-dir>/<kind>/<variant>/ for a test variant's."""
    return Path(build_dir) / kind if variant == PRIMARY else Path(build_dir) / kind / variant


def fetcher_inputs(settings, shown=str):
    """The inputs of a setup that name the fetcher and its download, paths as shown(path) gives them."""
    return {
        "FETCHER": shown(settings["program"]),
        "PAYLOAD_DIGEST": settings["digest"],
        "DOWNLOAD_URL": settings["url"],
    }


def overridden(inputs, url=None, fetcher=None, shown=str):
    """`inputs` with another URL (which the fetcher then refuses) or another program to bundle in
    place of the variant's (which its plugin refuses)."""
    if url:
        inputs["DOWNLOAD_URL"] = url
    if fetcher:
        inputs["FETCHER"] = shown(fetcher)
    return inputs


def main(doc, build_setup, default_build_dir, failures=(OSError, RuntimeError)):
    """The builder's command line (`doc` its help): prints the path of the setup that
    build_setup(build_dir, variant, output, url) made, or exits with what failed."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=default_build_dir)
    parser.add_argument("--variant", default=PRIMARY)
    parser.add_argument("--output")
    parser.add_argument("--url")
    arguments = parser.parse_args()
    try:
        print(build_setup(arguments.build_dir, arguments.variant, arguments.output, arguments.url))
    except failures as failure:
        sys.exit(str(failure))
