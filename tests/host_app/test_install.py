"""Kelvane installed the ways a user gets it, each into a fresh host home, where it registers,
draws its overlay and publishes its stream: a plug-in folder installed with one prefix and moved
into another profile, the user archive unpacked into the plug-in folder, and the Debian package
in the host's system folders, removed again without a trace.

The packages come from scripts/package.sh, as a user makes them. The Debian package goes into a
throw-away layer over /usr and /var in the tests' own mount namespace (in_private_network.sh
gives them one): dpkg and the host see an ordinary system install, the rest of the machine never
sees the package.
"""

import contextlib
import os
import pathlib
import shutil
import subprocess
import tarfile
import time

import numpy as np
import pytest

from kelvane_host.harness import (
    REPO_ROOT, add_kelvane_input, find_in_order, format_log, host_log, log_mark, read_cmake_cache,
    resolve_streams, running_host, source_screenshot, source_size, wait_for_log,
)

SOURCE_NAME = "Kelvane"
STREAM_TYPE = "OBS frame numbers"
SYSTEM_MODULE = pathlib.Path("/usr/lib/x86_64-linux-gnu/obs-plugins/kelvane.so")
SYSTEM_DATA = pathlib.Path("/usr/share/obs/obs-plugins/kelvane")
# The only warning of a healthy creation with the overlay on: the effect is loaded on demand.
EFFECT_LOADED_ON_DEMAND = "Kelvane draw effect is null"
DRAW_TIMEOUT = 20.0


def run(command, **options):
    result = subprocess.run(
        [str(part) for part in command],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        check=False,
        **options,
    )
    assert result.returncode == 0, f"{command} failed:\n{result.stdout}"
    return result.stdout


@pytest.fixture(scope="module")
def packages(build_dir):
    """The Debian package, the user archive and the user-layout build they came from."""
    build_root = build_dir / "package-builds"
    output = build_dir / "packages"
    shutil.rmtree(output, ignore_errors=True)
    env = dict(os.environ, KELVANE_PACKAGE_BUILD_ROOT=str(build_root))
    made = run(["bash", REPO_ROOT / "scripts" / "package.sh", output], env=env).split()
    deb = [pathlib.Path(name) for name in made if name.endswith(".deb")]
    archive = [pathlib.Path(name) for name in made if name.endswith(".tar.gz")
               and not name.endswith(UPSTREAM_SUFFIX)]
    upstream = [pathlib.Path(name) for name in made if name.endswith(UPSTREAM_SUFFIX)]
    assert len(deb) == 1 and len(archive) == 1 and len(upstream) == 1, made
    return {"deb": deb[0], "archive": archive[0], "upstream_archive": upstream[0],
            "user_build": build_root / "package-user"}


UPSTREAM_SUFFIX = "-obs-upstream.tar.gz"


def needed_libraries(module):
    dynamic = run(["readelf", "-d", module])
    return sorted(line.split("[")[1].rstrip("]") for line in dynamic.splitlines()
                  if "(NEEDED)" in line)


def test_archive_for_the_host_builds_differs_only_in_the_host_library_names(packages, tmp_path):
    """The same files as the archive for Debian's host; its module needs the host's own builds'
    libobs.so.30 and libobs-frontend-api.so.1 where the other needs Debian's names."""
    folders = {}
    for name in ("archive", "upstream_archive"):
        folders[name] = tmp_path / name
        unpack_archive(packages[name], folders[name])
    listings = {name: sorted(str(path.relative_to(folder)) for path in folder.rglob("*"))
                for name, folder in folders.items()}
    assert listings["archive"] == listings["upstream_archive"]
    module = "kelvane/bin/64bit/kelvane.so"
    debian = needed_libraries(folders["archive"] / module)
    upstream = needed_libraries(folders["upstream_archive"] / module)
    renamed = {"libobs.so.0": "libobs.so.30", "libobs-frontend-api.so.0": "libobs-frontend-api.so.1"}
    assert set(renamed) <= set(debian), debian
    assert upstream == sorted(renamed.get(name, name) for name in debian)


def check_kelvane_works(session, data_folder):
    """A source with the overlay on and linked: the files in force come from `data_folder`, the
    screenshot shows text and a consumer finds the stream."""
    mark = log_mark(session)
    scene_item_id = add_kelvane_input(session, SOURCE_NAME, {"showframe": True, "showts": True, "link": True})
    wait_for_log(session, "Created LSL outlet", since=mark)
    find_in_order(
        host_log(session),
        [
            ("info", f"Kelvane font path: {data_folder / 'Roboto-Black.ttf'}"),
            ("info", f"Kelvane effect path: {data_folder / 'text_default.effect'}"),
        ],
        since=mark,
    )
    problems = [
        entry
        for entry in host_log(session)[mark:]
        if entry.level in ("warning", "error") and EFFECT_LOADED_ON_DEMAND not in entry.text
    ]
    assert problems == [], format_log(problems)

    # The source has a size, and so a picture, once a tick has laid out its text.
    deadline = time.monotonic() + DRAW_TIMEOUT
    while source_size(session, scene_item_id) == (0, 0) and time.monotonic() < deadline:
        time.sleep(0.2)
    while True:
        alpha = np.asarray(source_screenshot(session, SOURCE_NAME).getchannel("A"))
        covered = int((alpha > 0).sum())
        if covered > 100 or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    assert covered > 100, f"the screenshot of the overlay has {covered} non-transparent pixels"

    streams = resolve_streams("type", STREAM_TYPE)
    assert [stream.source_id() for stream in streams] == ["ID1"]


def install_moved_folder(user_build, plugin_prefix):
    """Installs with the build's own prefix, moves the plug-in folder, deletes the prefix."""
    prefix = pathlib.Path(read_cmake_cache(user_build)["CMAKE_INSTALL_PREFIX"])
    shutil.rmtree(prefix, ignore_errors=True)
    run(["cmake", "--install", user_build])
    shutil.move(str(prefix / "kelvane"), str(plugin_prefix / "kelvane"))
    shutil.rmtree(prefix)
    # Nothing is left where the build put the module's fallback paths.
    assert not pathlib.Path(read_cmake_cache(user_build)["KELVANE_EFFECT_PATH"]).exists()


def unpack_archive(archive, plugin_prefix):
    with tarfile.open(archive) as unpacked:
        unpacked.extractall(plugin_prefix, filter="tar")


@pytest.mark.parametrize("way", ["moved install folder", "unpacked archive"])
def test_user_plugin_folder_works_wherever_it_was_built(way, build_dir, packages):
    def install(plugin_prefix):
        if way == "moved install folder":
            install_moved_folder(packages["user_build"], plugin_prefix)
        else:
            unpack_archive(packages["archive"], plugin_prefix)

    with running_host(build_dir, name=f"install-{way}", install=install) as session:
        check_kelvane_works(session, session.plugin_prefix / "kelvane" / "data")


# ---------------------------------------------------------------------------------------------
# The Debian package


def in_private_mount_namespace():
    # in_private_network.sh hands the namespace to the tests by exec: their parent is outside it.
    return os.readlink("/proc/self/ns/mnt") != os.readlink(f"/proc/{os.getppid()}/ns/mnt")


@contextlib.contextmanager
def throwaway_system_layer(scratch):
    """Overlays on tmpfs over /usr and /var, in this process's mount namespace only."""
    if not in_private_mount_namespace():
        pytest.fail("the package test needs a mount namespace of its own (in_private_network.sh)")
    scratch.mkdir(parents=True, exist_ok=True)
    run(["mount", "-t", "tmpfs", "kelvane-layer", scratch])
    mounted = []
    try:
        for folder in ("/usr", "/var"):
            upper, work = scratch / f"{folder[1:]}-upper", scratch / f"{folder[1:]}-work"
            upper.mkdir()
            work.mkdir()
            options = f"lowerdir={folder},upperdir={upper},workdir={work}"
            run(["mount", "-t", "overlay", "kelvane-layer", "-o", options, folder])
            mounted.append(folder)
        yield
    finally:
        for folder in reversed(mounted):
            subprocess.run(["umount", "-l", folder], check=False)
        subprocess.run(["umount", "-l", str(scratch)], check=False)


def package_files():
    listed = run(["dpkg", "-L", "kelvane"]).splitlines()
    return [pathlib.Path(line) for line in listed if line.startswith("/")]


def test_debian_package_installs_works_and_removes_cleanly(build_dir, packages, tmp_path):
    with throwaway_system_layer(tmp_path / "layer"):
        try:
            run(["dpkg", "-i", packages["deb"]])
            installed = package_files()
            assert SYSTEM_MODULE in installed
            private_liblsl = SYSTEM_MODULE.parent / "kelvane" / "liblsl.so.2"
            assert private_liblsl in installed
            assert pathlib.Path("/usr/share/doc/kelvane/copyright") in installed
            assert not [path for path in installed if path.name.startswith("liblsl") and
                        path.parent == SYSTEM_MODULE.parent]

            # A fresh home without user plug-ins: the host finds the module in its system folder.
            with running_host(build_dir, name="install-debian-package",
                              install=lambda plugin_prefix: None) as session:
                assert not any(session.plugin_prefix.iterdir())
                check_kelvane_works(session, SYSTEM_DATA)

            # Its files, and the folders only it made; shared folders such as /usr/share/doc stay.
            owned = [path for path in installed if path.is_file() or "kelvane" in path.as_posix()]
            run(["dpkg", "-r", "kelvane"])
            listing = subprocess.run(["dpkg", "-L", "kelvane"], capture_output=True, text=True)
            assert listing.returncode != 0, listing.stdout
            assert [path for path in owned if path.exists()] == []
        finally:
            status = subprocess.run(["dpkg-query", "-W", "kelvane"], capture_output=True)
            if status.returncode == 0:
                subprocess.run(["dpkg", "--purge", "kelvane"], check=False)
