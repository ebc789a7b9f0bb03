"""The installer under Wine, in a fresh prefix: silent install, the installed program, upgrade,
files in use during an upgrade (the running program's room), a foreign /D= folder (the folder
checks' room), downgrades, a signed release, and a reinstall over links planted as its files."""
import datetime
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import pefile  # noqa: E402
from harness import wait_for  # noqa: E402
from installer_room import (VERSION, APP_ID, EXIT_OK, EXIT_PROGRAM_RUNNING, EXIT_DOWNGRADE,
                            EXIT_FOLDER_NOT_OURS, STORE_URL, shipped_installer, file_games,
                            release_epoch, InstallerRoom)  # noqa: E402


class InstallerTest(InstallerRoom):
    """Installing, upgrading and replacing CartTorvanel's files."""
    signing = True

    def test_install_upgrade_uninstall(self):
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        self.assertFalse(self.install_dir.exists())

        # The shipped installer, silently.
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())
        # The release's time (stored at the 2-second resolution of the file dates NSIS keeps).
        self.assertAlmostEqual(self.program.stat().st_mtime, release_epoch(), delta=2)
        # The uninstaller written at install time carries the release's time too.
        header = self.uninstaller.read_bytes()[:0x400]
        pe = int.from_bytes(header[0x3C:0x40], "little")
        self.assertEqual(int.from_bytes(header[pe + 8:pe + 12], "little"), release_epoch())
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()),
                         ["CartTorvanel.exe", "Uninstall.exe"])
        # The uninstaller describes itself as what it is; its manifest is the installer's own.
        uninstaller = pefile.PE(str(self.uninstaller))
        strings = {k.decode(): v.decode() for fi in uninstaller.FileInfo[0] if hasattr(fi, "StringTable")
                   for table in fi.StringTable for k, v in table.entries.items()}
        self.assertEqual(strings["FileDescription"], "Remove CartTorvanel")
        self.assertIn(b'name="torvanel.CartTorvanel.Setup"', self.uninstaller.read_bytes())
        self.assertIn(self.win(self.program).encode("utf-16-le"), self.shortcut.read_bytes())
        values = self.uninstall_values()
        size_kb = int(values.pop("EstimatedSize"), 16)
        # Today in Windows' own form (the prefix keeps this machine's time zone), or yesterday if
        # midnight passed since.
        today = datetime.date.today()
        self.assertIn(values.pop("InstallDate"), {today.strftime("%Y%m%d"),
                                                  (today - datetime.timedelta(days=1)).strftime("%Y%m%d")})
        values.pop("CreatedFolder", None)   # test_nothing_left_after_uninstall
        self.assertEqual(size_kb, (self.program.stat().st_size + self.uninstaller.stat().st_size) // 1024)
        self.assertEqual(values, {
            "DisplayName": "CartTorvanel",
            "DisplayVersion": VERSION,
            "Publisher": "torvanel",
            "DisplayIcon": self.win(self.program) + ",0",
            "UninstallString": f'"{self.win(self.uninstaller)}" /ENTRY _?={self.win(self.install_dir)}',
            "QuietUninstallString": f'"{self.win(self.uninstaller)}" /S /ENTRY _?={self.win(self.install_dir)}',
            "InstallLocation": self.win(self.install_dir),
            "URLInfoAbout": STORE_URL,
            "NoModify": "0x1",
            "NoRepair": "0x1",
        })
        # The Package Manager's manifest describes this very entry with its own values, which are
        # therefore not repeated as an AppsAndFeaturesEntries entry.
        winget = harness.windows_build() / "winget"
        manifest = (winget / "Torvanel.CartTorvanel.installer.yaml").read_text()
        locale = (winget / "Torvanel.CartTorvanel.locale.en-US.yaml").read_text()
        for name, file, value in (("PackageName", locale, values["DisplayName"]),
                                  ("Publisher", locale, values["Publisher"]),
                                  ("PackageVersion", manifest, values["DisplayVersion"]),
                                  ("ProductCode", manifest, APP_ID)):
            self.assertIn(f"\n{name}: {value}\n", file)
        self.assertNotIn("\nAppsAndFeaturesEntries:", manifest)

        # The installed program starts and shows its window; while it runs, a silent upgrade and
        # a silent uninstall end with their code and change nothing.
        p, xid = self.start_program()
        self.assertEqual(self.install(self.newer), EXIT_PROGRAM_RUNNING)
        self.assertEqual(self.uninstall_in_place(), EXIT_PROGRAM_RUNNING)
        self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())
        self.assertTrue(self.uninstaller.exists() and self.shortcut.exists())
        self.assertEqual(self.uninstall_values()["DisplayVersion"], VERSION)
        self.assertIsNone(p.poll())
        self.assertEqual(self.s.windows_named(), [xid])
        self.close_program(p, xid)

        # The newer build over it replaces the program and the entry.
        self.assertEqual(self.install(self.newer), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), self.newer_exe.read_bytes())
        self.assertEqual(self.uninstall_values()["DisplayVersion"], "1.0.1")
        self.close_program(*self.start_program())

        # Uninstall removes what it installed: not the web data, nor a file the shopper left.
        (self.web_data / "EBWebView").mkdir(parents=True)
        (self.web_data / "EBWebView" / "Local State").write_text("{}")
        neighbour = self.local / "com.torvanel.other"
        neighbour.mkdir()
        (self.install_dir / "notes.txt").write_text("mine")
        self.uninstall_quietly()
        self.assertEqual([p.name for p in self.install_dir.iterdir()], ["notes.txt"])
        self.assertFalse(self.shortcut.exists())
        self.assertTrue((self.web_data / "EBWebView" / "Local State").exists())

        # /REMOVEDATA removes the web data folder too, and nothing beside it.
        (self.install_dir / "notes.txt").unlink()
        self.assertEqual(self.install(self.newer), EXIT_OK)
        self.uninstall_quietly("/REMOVEDATA")
        self.assertFalse(self.web_data.exists())
        wait_for(lambda: not self.install_dir.exists(), 30, what="the install folder to go")
        self.assertFalse(self.shortcut.exists())
        self.assertTrue(neighbour.exists())

    def test_silent_upgrade_stops_when_a_file_is_in_use(self):
        # Whatever holds the program or the uninstaller (it runs, or another program maps it as
        # data or keeps it open without delete sharing), a silent upgrade ends with the in-use
        # code before anything changed: no file, no shortcut, no value of the entry; /CLOSEAPP
        # closes a running program (WM_CLOSE: it exits cleanly) and goes on.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        def running(_):
            p, xid = self.start_program()
            return p, lambda: self.close_program(p, xid)

        def held(how):
            def hold(path):
                p = self.s.start(file_games(), args=[how, self.win(path), "120"])
                self.addCleanup(p.kill)
                wait_for(lambda: "held" in p.stdout(), 30, what=f"the file to be {how} held")
                return p, p.kill
            return hold

        for name, holder, file, switches, code in (
                ("running", running, self.program, [], EXIT_PROGRAM_RUNNING),
                ("program mapped as data", held("hold"), self.program, [], EXIT_PROGRAM_RUNNING),
                ("uninstaller mapped as data", held("hold"), self.uninstaller, [], EXIT_PROGRAM_RUNNING),
                ("program open without delete sharing", held("open"), self.program, [], EXIT_PROGRAM_RUNNING),
                ("uninstaller open without delete sharing", held("open"), self.uninstaller, [],
                 EXIT_PROGRAM_RUNNING),
                ("program mapped as data, /CLOSEAPP", held("hold"), self.program, ["/CLOSEAPP"],
                 EXIT_PROGRAM_RUNNING),
                ("running, /CLOSEAPP", running, self.program, ["/CLOSEAPP"], EXIT_OK)):
            with self.subTest(name):
                self.remove_installation()
                self.assertEqual(self.install(shipped_installer()), EXIT_OK)
                before = self.snapshot()
                p, release = holder(file)
                self.assertEqual(self.install(self.newer, *switches), code)
                if code == EXIT_OK:
                    self.assertEqual(p.wait(30), 0, "the program was not closed cleanly")
                    self.assertEqual(self.program.read_bytes(), self.newer_exe.read_bytes())
                    self.assertEqual(self.uninstall_values()["DisplayVersion"], "1.0.1")
                else:
                    self.assertEqual(self.snapshot(), before)
                    release()

    def test_install_folder(self):
        # /D= into a folder that holds something else is refused and the folder left as it was,
        # even when one of its files is called CartTorvanel.exe; an empty folder, an earlier
        # installation, or the product's own uninstaller that an in-place uninstall left behind
        # (into the default folder too, without /D=) is fine.
        self.with_runtime()
        self.addCleanup(self.remove_installation)

        def earlier_installation(folder):
            self.assertEqual(self.install(shipped_installer(), "/D=" + self.win(folder)), EXIT_OK)

        def left_by_in_place_uninstall(folder):
            earlier_installation(folder)
            r = self.s.run(folder / "Uninstall.exe", args=["/S", "_?=" + self.win(folder)], timeout=120)
            self.assertEqual(r.returncode, EXIT_OK)
            self.assertEqual([p.name for p in folder.iterdir()], ["Uninstall.exe"])
            self.assertIsNone(self.uninstall_values())

        def files(content):
            def make(folder):
                folder.mkdir(parents=True)
                for file, data in content.items():
                    (folder / file).write_bytes(data)
            return make

        for name, make, default_folder, code in (
                ("foreign", files({"Other.exe": b"MZ another product"}), False, EXIT_FOLDER_NOT_OURS),
                ("stray program beside another product's files",
                 files({"CartTorvanel.exe": b"MZ a stray copy", "Uninstall.exe": b"MZ another product's",
                        "Other.dll": b"MZ"}), False, EXIT_FOLDER_NOT_OURS),
                ("empty", files({}), False, EXIT_OK),
                ("earlier installation", earlier_installation, False, EXIT_OK),
                ("left by an in-place uninstall", left_by_in_place_uninstall, False, EXIT_OK),
                ("left by an in-place uninstall, default folder", left_by_in_place_uninstall, True, EXIT_OK)):
            with self.subTest(name):
                self.remove_installation()
                folder = self.install_dir if default_folder else \
                    self.local / "Programs" / ("Chosen-" + name.replace(" ", "-").replace(",", ""))
                make(folder)
                content = {p.name: p.read_bytes() for p in folder.iterdir()}
                self.assertEqual(self.install(self.newer, *([] if default_folder else ["/D=" + self.win(folder)])),
                                 code)
                if code == EXIT_OK:
                    self.assertEqual((folder / "CartTorvanel.exe").read_bytes(), self.newer_exe.read_bytes())
                    self.assertEqual(self.uninstall_values()["InstallLocation"], self.win(folder))
                    self.remove_installation()
                else:
                    self.assertEqual({p.name: p.read_bytes() for p in folder.iterdir()}, content)
                    self.assertIsNone(self.uninstall_values())
                    for file in content:
                        (folder / file).unlink()
                if folder.exists():
                    folder.rmdir()

    def test_downgrade_needs_a_switch(self):
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        self.assertEqual(self.install(self.newer), EXIT_OK)
        self.assertEqual(self.install(shipped_installer()), EXIT_DOWNGRADE)
        self.assertEqual(self.program.read_bytes(), self.newer_exe.read_bytes())
        self.assertEqual(self.uninstall_values()["DisplayVersion"], "1.0.1")
        # The same version again is a repair, not a downgrade.
        self.assertEqual(self.install(self.newer), EXIT_OK)
        self.assertEqual(self.install(shipped_installer(), "/ALLOWDOWNGRADE"), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())
        self.assertEqual(self.uninstall_values()["DisplayVersion"], VERSION)

    def test_signed_release_installs_the_signed_files(self):
        # The installer's own integrity check survives its signature, and what it installs is the
        # signed program and the signed uninstaller.
        out = self.work / "signed-release"
        r = subprocess.run(["bash", str(harness.ROOT / "scripts" / "sign.sh"),
                            "--cert", str(self.work / "sign.crt"), "--key", str(self.work / "sign.key"),
                            "--pass-file", str(self.work / "pass.txt"), "--out", str(out)],
                           capture_output=True, text=True, timeout=600,
                           env=dict(os.environ, CART_WINDOWS_BUILD=str(harness.windows_build())))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        self.assertEqual(self.install(out / f"CartTorvanel-{VERSION}-setup.exe"), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), (out / "CartTorvanel.exe").read_bytes())
        self.assertEqual(self.uninstaller.read_bytes(), (out / "Uninstall.exe").read_bytes())

    def test_reinstall_replaces_links_never_writes_through_them(self):
        # The installed program is a hard link to a document of the shopper's, the uninstaller a
        # symbolic link to another (Wine shows a Unix symbolic link as one): a reinstall puts its
        # own files in their place and leaves both documents as they were.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        documents = self.local / "Documents"
        documents.mkdir(exist_ok=True)
        self.addCleanup(shutil.rmtree, documents, ignore_errors=True)
        letter, notes = documents / "letter.docx", documents / "notes.txt"
        letter.write_bytes(b"PK my letter")
        notes.write_bytes(b"my notes")
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        self.program.unlink()
        os.link(letter, self.program)
        self.uninstaller.unlink()
        self.uninstaller.symlink_to(notes)
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        self.assertEqual(letter.read_bytes(), b"PK my letter")
        self.assertEqual(notes.read_bytes(), b"my notes")
        self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())
        self.assertEqual(self.program.stat().st_nlink, 1)
        self.assertFalse(self.uninstaller.is_symlink())
        self.assertEqual(self.uninstaller.read_bytes()[:2], b"MZ")
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["CartTorvanel.exe", "Uninstall.exe"])


if __name__ == "__main__":
    unittest.main()
