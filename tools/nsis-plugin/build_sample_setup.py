"""Builds the sample setup around a fetcher of the Windows build:

    /usr/bin/python3 tools/nsis-plugin/build_sample_setup.py [--build-dir build/windows]
        [--variant quorvane-fetch] [--output SETUP.exe] [--url URL]

The fetcher, its payload digest and its download URL come from <build-dir>/variants/<variant>.json,
the plugin built with that fetcher from <build-dir>/nsis/ (the primary program's) or
<build-dir>/nsis/<variant>/ (a test variant's): a plugin starts only the fetcher it was built with.
--url makes a setup for another URL than the fetcher's (which the fetcher then refuses). Prints the
setup's path.
"""
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools"))
from sample_setups import PRIMARY, fetcher_inputs, main, overridden, plugin_folder, variant_settings  # noqa: E402


def setup_inputs(build_dir, variant=PRIMARY):
    """What a setup is built around: the fetcher, its payload digest and download URL, and the
    folder that holds amd64-unicode\\QuorvaneFetch.dll, the plugin built with that fetcher."""
    build_dir = Path(build_dir).resolve()
    settings = variant_settings(build_dir, variant)
    plugin_dir = plugin_folder(build_dir, "nsis", variant)
    if not (plugin_dir / "amd64-unicode" / "QuorvaneFetch.dll").exists():
        raise FileNotFoundError(f"the plugin is not built in {plugin_dir}: cmake --build {build_dir}")
    return dict(fetcher_inputs(settings), PLUGIN_DIR=str(plugin_dir))


def makensis(script, defines=None):
    """Builds `script`, every warning an error."""
    command = ["makensis", "-V2", "-WX", *(f"-D{name}={value}" for name, value in (defines or {}).items()),
               str(script)]
    built = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if built.returncode != 0:
        raise RuntimeError(f"makensis failed ({built.returncode}):\n" + built.stdout.decode(errors="replace"))


def build_setup(build_dir, variant=PRIMARY, output=None, url=None, fetcher=None):
    """fetcher: another program to bundle in place of the variant's (which its plugin refuses)."""
    defines = overridden(setup_inputs(build_dir, variant), url, fetcher)
    output = Path(output or Path(build_dir).resolve() / "nsis" / f"{variant}-setup.exe").resolve()
    defines["OUTFILE"] = str(output)
    makensis(HERE / "sample_setup.nsi", defines)
    return output


if __name__ == "__main__":
    main(__doc__, build_setup, str(ROOT / "build" / "windows"))
