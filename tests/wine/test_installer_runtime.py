"""The installer's runtime room under Wine: the WebView2 runtime step against a stand-in
bootstrapper reached through a file:// address (found, downloaded, verified by the plug-in, run),
the signer table, a download swapped after its check, and its folder moved away.

What Wine shows of the signature check, found by experiment (Wine 8):
- WinVerifyTrust checks the signature's digest and reads the signer's chain from the signature,
  but accepts a chain whose root is not trusted, and with WTD_REVOKE_WHOLECHAIN it still accepts a
  revoked certificate (its chain engine applies no revocation to an untrusted root). The test
  builds therefore accept the throwaway root by its SHA-256 (BOOTSTRAPPER_TEST_ROOT), and the
  Microsoft-root policy (CERT_CHAIN_POLICY_MICROSOFT_ROOT) refuses it, as Windows does.
- CertVerifyRevocation does fetch a file:// CRL and reports CRYPT_E_REVOKED: the installer asks it
  for every certificate below the root as well, which is what the "revoked" row shows here. That
  WinVerifyTrust itself refuses a revoked chain on Windows cannot be shown under Wine.
- Wine enforces sharing modes between Windows processes, so a handle that denies writing and
  deleting keeps another program from replacing the download while it is checked and run, and a
  folder's handle without delete sharing keeps it from being renamed. Wine does not refuse to
  rename a folder because of what is open inside it."""
import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from installer_room import (EXIT_OK, EXIT_RUNTIME_NOT_INSTALLED, use_download,
                            InstallerRoom)  # noqa: E402


class InstallerRuntimeTest(InstallerRoom):
    """Finding, downloading, verifying and running the WebView2 runtime's bootstrapper."""
    downloads = True

    def test_runtime_step(self):
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.addCleanup(use_download, self, "good")
        record = self.work / "bootstrapper-runs.txt"
        cases = [
            # name, machine pv, user pv, installer, download, stand-in's exit code, runs it?, exit code
            ("no runtime", None, None, self.with_standin, "good", 0, True, EXIT_OK),
            ("machine-wide runtime", "120.0.2210.91", None, self.with_standin, "good", 0, False, EXIT_OK),
            ("per-user runtime", None, "120.0.2210.91", self.with_standin, "good", 0, False, EXIT_OK),
            ("0.0.0.0 and empty", "0.0.0.0", "", self.with_standin, "good", 0, True, EXIT_OK),
            ("bootstrapper fails", None, None, self.with_standin, "good", 1, True, EXIT_RUNTIME_NOT_INSTALLED),
            ("unreachable", None, None, self.unreachable, "good", 0, False, EXIT_RUNTIME_NOT_INSTALLED),
            ("unsigned download", None, None, self.with_standin, "unsigned", 0, False,
             EXIT_RUNTIME_NOT_INSTALLED),
        ]
        for name, machine, user, setup, download, standin_exit, runs, code in cases:
            with self.subTest(name):
                self.set_runtime(machine, user)
                use_download(self, download)
                record.unlink(missing_ok=True)
                self.program.unlink(missing_ok=True)
                env = {"STANDIN_BOOTSTRAPPER_RECORD": harness.windows_path(record),
                       "STANDIN_BOOTSTRAPPER_EXIT": str(standin_exit)}
                self.assertEqual(self.install(setup, env=env), code)
                self.assertTrue(self.program.exists(), "the program is installed in any case")
                runs_seen = self.runs_recorded(record)
                if runs:
                    self.assertEqual(len(runs_seen), 1, runs_seen)
                    self.assertRegex(runs_seen[0], r'^\d+ "[A-Z]:\\.*\\MicrosoftEdgeWebview2Setup\.exe" '
                                                   r'/silent /install$')
                else:
                    self.assertEqual(runs_seen, [])

    def test_signer_table(self):
        # Only a download signed by exactly the configured name, chaining to an accepted root and
        # not revoked, is run.
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.addCleanup(use_download, self, "good")
        record = self.work / "signer-runs.txt"
        env = {"STANDIN_BOOTSTRAPPER_RECORD": harness.windows_path(record)}
        for name, download, setup, runs in (
                ("exact name", "good", self.with_standin, True),
                ("name in another case", "cased", self.with_standin, False),
                ("another name", "other", self.with_standin, False),
                ("unknown root", "foreign", self.with_standin, False),
                ("revoked", "revoked", self.with_standin, False),
                ("test root in a release build", "good", self.release_like, False)):
            with self.subTest(name):
                self.set_runtime()
                use_download(self, download)
                record.unlink(missing_ok=True)
                code = self.install(setup, env=env)
                self.assertEqual(code, EXIT_OK if runs else EXIT_RUNTIME_NOT_INSTALLED)
                self.assertEqual(len(self.runs_recorded(record)), 1 if runs else 0)

    def test_download_swapped_after_its_check_never_runs(self):
        # Another program copies an unsigned program and the signed stand-in over the download in
        # turn, as fast as it can, from the moment the download appears: whatever the installer
        # checked is what runs, so the unsigned one never does.
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        signed_size = self.standins["good"].stat().st_size
        unsigned_size = self.standins["unsigned"].stat().st_size
        self.assertNotEqual(signed_size, unsigned_size)
        locked_out = 0
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                code, swapper, sizes = self.install_during("swap", harness.windows_path(self.standins["unsigned"]),
                                                           harness.windows_path(self.standins["good"]), "8")
                self.assertNotIn(unsigned_size, sizes, swapper.stdout())
                self.assertEqual(sizes, [signed_size] if code == EXIT_OK else [])
                self.assertIn(code, (EXIT_OK, EXIT_RUNTIME_NOT_INSTALLED))
                copied, refused = map(int, re.fullmatch(r"(\d+) copied, (\d+) refused",
                                                        swapper.stdout().splitlines()[-1]).groups())
                self.assertGreater(copied, 0)
                locked_out += refused > 0
        # The installer's handle kept the swapper out for a while, at least once.
        self.assertGreater(locked_out, 0)

    def test_download_folder_cannot_move(self):
        # From the download's appearance until the installer deletes it, another program tries to
        # move its folder away (and the folder above it) and to put an unsigned program at the
        # same path in a new folder: every move is refused and only the verified file runs.
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        code, mover, sizes = self.install_during("move", harness.windows_path(self.standins["unsigned"]), "30")
        self.assertEqual(mover.returncode, 0)
        refused, moved = map(int, re.match(r"(\d+) refused, (\d+) moved", mover.stdout().splitlines()[-1]).groups())
        self.assertEqual(moved, 0, mover.stdout())
        self.assertGreater(refused, 0, mover.stdout())
        self.assertEqual(code, EXIT_OK)
        self.assertEqual(sizes, [self.standins["good"].stat().st_size])


if __name__ == "__main__":
    unittest.main()
