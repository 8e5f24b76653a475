"""Builds the sample setup around a fetcher of the Windows build:

    /usr/bin/python3 tools/nsis-plugin/build_sample_setup.py [--build-dir build/windows]
        [--variant quorvane-fetch] [--output SETUP.exe] [--url URL]

The fetcher, its payload digest and its download URL come from <build-dir>/variants/<variant>.json,
the plugin built with that fetcher from <build-dir>/nsis/ (the primary program's) or
<build-dir>/nsis/<variant>/ (a test variant's): a plugin starts only the fetcher it was built with.
--url makes a setup for another URL than the fetcher's (which the fetcher then refuses). Prints the
setup's path.
"""
import argparse
import json
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]


PRIMARY = "quorvane-fetch"


def setup_inputs(build_dir, variant=PRIMARY):
    """What a setup is built around: the fetcher, its payload digest and download URL, and the
    folder that holds amd64-unicode\\QuorvaneFetch.dll, the plugin built with that fetcher."""
    build_dir = Path(build_dir).resolve()
    described = build_dir / "variants" / f"{variant}.json"
    if not described.exists():
        raise FileNotFoundError(f"{build_dir} holds no {variant}: make the Windows build first, "
                                "cmake --preset windows && cmake --build build/windows")
    with open(described) as f:
        settings = json.load(f)
    plugin_dir = build_dir / "nsis" if variant == PRIMARY else build_dir / "nsis" / variant
    if not (plugin_dir / "amd64-unicode" / "QuorvaneFetch.dll").exists():
        raise FileNotFoundError(f"the plugin is not built in {plugin_dir}: cmake --build {build_dir}")
    return {
        "FETCHER": settings["program"],
        "PAYLOAD_DIGEST": settings["digest"],
        "DOWNLOAD_URL": settings["url"],
        "PLUGIN_DIR": str(plugin_dir),
    }


def makensis(script, defines=None):
    """Builds `script`, every warning an error."""
    command = ["makensis", "-V2", "-WX", *(f"-D{name}={value}" for name, value in (defines or {}).items()),
               str(script)]
    built = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if built.returncode != 0:
        raise RuntimeError(f"makensis failed ({built.returncode}):\n" + built.stdout.decode(errors="replace"))


def build_setup(build_dir, variant=PRIMARY, output=None, url=None, fetcher=None):
    """fetcher: another program to bundle in place of the variant's (which its plugin refuses)."""
    defines = setup_inputs(build_dir, variant)
    output = Path(output or Path(build_dir).resolve() / "nsis" / f"{variant}-setup.exe").resolve()
    if url:
        defines["DOWNLOAD_URL"] = url
    if fetcher:
        defines["FETCHER"] = str(fetcher)
    defines["OUTFILE"] = str(output)
    makensis(HERE / "sample_setup.nsi", defines)
    return output


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(ROOT / "build" / "windows"))
    parser.add_argument("--variant", default=PRIMARY)
    parser.add_argument("--output")
    parser.add_argument("--url")
    arguments = parser.parse_args()
    try:
        print(build_setup(arguments.build_dir, arguments.variant, arguments.output, arguments.url))
    except (OSError, RuntimeError) as failure:
        sys.exit(str(failure))


if __name__ == "__main__":
    main()
