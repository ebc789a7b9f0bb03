"""The uninstaller's room under Wine: what an uninstall leaves (nothing of its own, not even its
copy in %TEMP%, whatever that folder is called), and removing the web data: links in it are not
followed, and what another program holds stays and is said to stay.

What Wine shows of links, found by experiment (Wine 8):
- Wine 8 cannot make junctions or symbolic links (CreateSymbolicLinkW does nothing, mklink fails):
  a Unix symbolic link in the prefix stands in for them. A link to a folder shows as a folder with
  FILE_ATTRIBUTE_REPARSE_POINT, one to a file as a plain file, and Wine opens both as their target
  even with FILE_FLAG_OPEN_REPARSE_POINT (DeleteFileW on such a file deletes the target), so it
  cannot delete them as links: the uninstaller leaves them, and what they name, alone."""
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import wait_for  # noqa: E402
from installer_room import (VERSION, EXIT_OK, EXIT_DATA_LEFT, shipped_installer, file_games,
                            InstallerRoom)  # noqa: E402


class InstallerUninstallTest(InstallerRoom):
    """What the uninstaller removes, and what it says."""

    def test_nothing_left_after_uninstall(self):
        # The uninstaller's copy of itself in %TEMP% goes once it has ended, and the folder above
        # the install folder goes with the install folder when the installer made it and nothing
        # else is in it.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        programs = self.local / "Programs"
        temp = self.temp_folder()

        def other_app():
            (programs / "Other").mkdir()
            self.addCleanup(shutil.rmtree, programs / "Other", ignore_errors=True)

        for name, there_before, after_install, stays in (
                ("made by the installer", False, None, False),
                ("there before", True, None, True),
                ("made by the installer, then used by another app", False, other_app, True)):
            with self.subTest(name):
                self.remove_installation()
                shutil.rmtree(programs, ignore_errors=True)
                if there_before:
                    programs.mkdir()
                self.assertEqual(self.install(shipped_installer()), EXIT_OK)
                if after_install:
                    after_install()
                self.uninstall_quietly()
                # The folders go right after the uninstaller, by the same command, which tries
                # again 2 s later.
                wait_for(lambda: not self.install_dir.exists(), 30, what="the install folder to go")
                time.sleep(3)
                self.assertEqual(programs.exists(), stays)
                wait_for(lambda: not list(temp.glob("~nsu*.tmp")), 60,
                         what="the uninstaller's copy to go: " + str(list(temp.glob("~nsu*.tmp/*"))))

    def test_installing_again_at_once_keeps_the_new_uninstaller(self):
        # Installed apps' uninstall, then at once a new installation into the same folder (as the
        # Package Manager does for a reinstall): what deletes the old uninstaller after it has
        # ended never touches the new one.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        self.uninstall_quietly()
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        time.sleep(4)   # past the deleting command's second try, 2 s after its first
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["CartTorvanel.exe", "Uninstall.exe"])
        self.assertEqual(self.uninstall_values()["DisplayVersion"], VERSION)

    def test_the_uninstallers_copy_goes_from_a_temp_folder_named_with_command_characters(self):
        # The copy's path reaches the command that removes it as data: a user's %TEMP% with & and %
        # in its name is removed as named, and nothing is run or expanded from it.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        odd = self.temp_folder() / "a&b %OS% c"
        odd.mkdir(exist_ok=True)
        self.addCleanup(shutil.rmtree, odd, ignore_errors=True)
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        env = dict(self.s.env, TEMP=self.win(odd), TMP=self.win(odd))
        with tempfile.TemporaryFile() as out:
            r = subprocess.run(["wine", self.win(self.uninstaller), "/S"], env=env, timeout=60,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 0)
        wait_for(lambda: not self.uninstaller.exists() and self.uninstall_values() is None, 60,
                 what="the uninstaller")
        wait_for(lambda: not list(odd.glob("~nsu*.tmp")), 60,
                 what="the uninstaller's copy to go: " + str(list(odd.glob("*/*"))))

    def test_removing_the_sign_in_follows_no_link(self):
        # /REMOVEDATA with links inside the web data folder (to a folder and to a file outside it):
        # what they name survives, whatever else the folder holds goes.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        outside = self.local / "Elsewhere"
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.web_data, ignore_errors=True)
        (outside / "Photos").mkdir(parents=True)
        kept = {outside / "Photos" / "holiday.jpg": b"\xff\xd8 a photo", outside / "letter.txt": b"mine"}
        for path, data in kept.items():
            path.write_bytes(data)
        profile = self.web_data / "EBWebView" / "Default"
        profile.mkdir(parents=True)
        (profile / "Cookies").write_bytes(b"SQLite format 3\0")
        (profile / "Cookies").chmod(0o444)      # read-only, as Windows shows it
        (self.web_data / "EBWebView" / "Local State").write_text("{}")
        (profile / "Linked folder").symlink_to(outside, target_is_directory=True)
        (self.web_data / "linked file.txt").symlink_to(outside / "letter.txt")

        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        # What Wine cannot delete stays, and the uninstall says so.
        self.uninstall_quietly("/REMOVEDATA", code=EXIT_DATA_LEFT)
        for path, data in kept.items():
            self.assertEqual(path.read_bytes(), data)
        # Wine cannot delete a link as a link: it is left, and nothing else.
        left = sorted(str(p.relative_to(self.web_data)) for p in self.web_data.rglob("*")
                      if not any(link in p.parents or link == p for link in
                                 (profile / "Linked folder", self.web_data / "linked file.txt")))
        self.assertEqual(left, ["EBWebView", "EBWebView/Default"])

    def test_removing_the_sign_in_says_what_stayed(self):
        # Another program keeps the session's cookies open without sharing their deletion: the
        # uninstall removes the rest, keeps them, and ends with its own code, never "removed".
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        self.addCleanup(shutil.rmtree, self.web_data, ignore_errors=True)
        profile = self.web_data / "EBWebView" / "Default"
        profile.mkdir(parents=True)
        cookies = profile / "Cookies"
        cookies.write_bytes(b"SQLite format 3\0")
        (profile / "Preferences").write_text("{}")
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        holder = self.s.start(file_games(), args=["open", self.win(cookies), "120"])
        self.addCleanup(holder.kill)
        wait_for(lambda: "held" in holder.stdout(), 30, what="the cookies to be held")
        self.uninstall_quietly("/REMOVEDATA", code=EXIT_DATA_LEFT)
        self.assertTrue(cookies.exists())
        self.assertFalse((profile / "Preferences").exists())
        holder.kill()


if __name__ == "__main__":
    unittest.main()
