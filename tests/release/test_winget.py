"""The Windows Package Manager manifest that the build writes beside the installer: its three files
validate against the v1.10.0 schemas (tests/data/winget), the hash is the built installer's, each of
the installer's own exit codes is declared with its meaning, the Installed-apps entry it describes
is the one the installer writes, and its release date is the build's own time.

Run with /usr/bin/python3 (Debian's python3-jsonschema and python3-yaml)."""
import datetime
import hashlib
import os
import re
import subprocess
import unittest
from pathlib import Path

import jsonschema
import yaml

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CART_WINDOWS_BUILD", ROOT / "build" / "windows"))
SETUP = BUILD / "src" / "CartTorvanel-1.0.0-setup.exe"
MANIFEST = BUILD / "winget"
SCHEMAS = ROOT / "tests" / "data" / "winget"
FILES = {"version": "Torvanel.CartTorvanel.yaml",
         "installer": "Torvanel.CartTorvanel.installer.yaml",
         "defaultLocale": "Torvanel.CartTorvanel.locale.en-US.yaml"}
# What each of the installer's own exit codes means to the Package Manager.
RESPONSES = {"EXIT_PROGRAM_RUNNING": "packageInUse",
             "EXIT_RUNTIME_NOT_INSTALLED": "missingDependency",
             "EXIT_DOWNGRADE": "downgrade",
             "EXIT_FOLDER_NOT_OURS": "invalidParameter",
             "EXIT_CANCELLED": "cancelledByUser"}


def installer_exit_codes():
    script = (ROOT / "installer" / "CartTorvanel.nsi").read_text()
    return {name: int(code) for name, code in re.findall(r"^!define (EXIT_\w+) (\d+)", script, re.M)}


def settings():
    text = (BUILD / "installer" / "settings.nsh").read_text()
    return dict(re.findall(r'^ *!define (\w+) "(.*)"$', text, re.M))


class WingetManifestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in FILES.values():
            if not (MANIFEST / name).exists():
                raise FileNotFoundError(f"{MANIFEST / name} is not built (cmake --build --preset windows)")
        cls.docs = {kind: yaml.safe_load((MANIFEST / name).read_text()) for kind, name in FILES.items()}

    def test_each_file_validates_against_its_schema(self):
        for kind, doc in self.docs.items():
            with self.subTest(kind):
                schema = (SCHEMAS / f"manifest.{kind}.1.10.0.json").read_text()
                jsonschema.Draft7Validator(yaml.safe_load(schema),
                                           format_checker=jsonschema.FormatChecker()).validate(doc)
                self.assertEqual(doc["ManifestType"], kind)
                self.assertEqual((doc["PackageIdentifier"], doc["PackageVersion"]),
                                 ("Torvanel.CartTorvanel", "1.0.0"))

    def test_schema_refuses_a_broken_manifest(self):
        # The validation has teeth: an unknown return response and a short hash are refused.
        schema = yaml.safe_load((SCHEMAS / "manifest.installer.1.10.0.json").read_text())
        for change in ({"ExpectedReturnCodes": [{"InstallerReturnCode": 3, "ReturnResponse": "busy"}]},
                       {"Installers": [dict(self.docs["installer"]["Installers"][0], InstallerSha256="AB")]},
                       {"ReleaseDate": "2026-13-01"}):
            with self.subTest(next(iter(change))):
                with self.assertRaises(jsonschema.ValidationError):
                    jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker()).validate(
                        dict(self.docs["installer"], **change))

    def test_hash_is_the_built_installer(self):
        [installer] = self.docs["installer"]["Installers"]
        self.assertEqual(installer["InstallerSha256"], hashlib.sha256(SETUP.read_bytes()).hexdigest().upper())
        self.assertTrue(installer["InstallerUrl"].endswith("/" + SETUP.name))

    def test_installer_kind_switches_and_exit_codes(self):
        doc = self.docs["installer"]
        self.assertEqual((doc["InstallerType"], doc["Scope"], doc["UpgradeBehavior"]),
                         ("nullsoft", "user", "install"))
        self.assertEqual(doc["InstallerSwitches"]["Silent"], "/S")
        # Each mode declared has its switch.
        self.assertEqual(set(doc["InstallModes"]), {"interactive", "silent", "silentWithProgress"})
        self.assertEqual(doc["InstallerSwitches"]["SilentWithProgress"], "/S")
        self.assertEqual(doc["InstallerSwitches"]["InstallLocation"], "/D=<INSTALLPATH>")
        codes = installer_exit_codes()
        declared = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in doc["ExpectedReturnCodes"]}
        for name, response in RESPONSES.items():
            with self.subTest(name):
                self.assertEqual(declared.get(codes[name]), response)
        own = {code for name, code in codes.items() if code > codes["EXIT_ABORTED"]}
        self.assertLessEqual(own, set(declared), "an exit code of the installer is not declared")

    def test_apps_and_features_entry_is_what_the_installer_writes(self):
        # The entry's name, publisher and version are the manifest's own (the Package Manager then
        # needs no AppsAndFeaturesEntries, which would only repeat them), and so is its key.
        s = settings()
        installer, locale = self.docs["installer"], self.docs["defaultLocale"]
        self.assertNotIn("AppsAndFeaturesEntries", installer)
        self.assertEqual((locale["PackageName"], locale["Publisher"], installer["PackageVersion"]),
                         (s["PRODUCT_NAME"], s["COMPANY"], s["PRODUCT_VERSION"]))
        self.assertEqual((installer["ProductCode"], installer["InstallerType"]), (s["APP_ID"], "nullsoft"))
        self.assertEqual(locale["PackageUrl"], s["STORE_URL"])
        # As the installer's own version block says it.
        self.assertEqual(locale["Copyright"], "Copyright " + s["COMPANY"])
        self.assertIn("TORVANEL — Vesk Apparel", locale["Description"])

    def test_release_date_is_the_build_time(self):
        epoch = os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
            ["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], capture_output=True, text=True,
            check=True).stdout
        day = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).date()
        self.assertEqual(self.docs["installer"]["ReleaseDate"], day.isoformat())


if __name__ == "__main__":
    unittest.main()
