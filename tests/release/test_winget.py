"""The Windows Package Manager manifest that the build writes beside the installer: its three files
validate against the v1.10.0 schemas (tests/data/winget), the hash is the built installer's, each of
the installer's own exit codes is declared with its meaning, and the Installed-apps entry it
describes is the one the installer writes.

Run with /usr/bin/python3 (Debian's python3-jsonschema and python3-yaml)."""
import hashlib
import os
import re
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
                jsonschema.Draft7Validator(yaml.safe_load(schema)).validate(doc)
                self.assertEqual(doc["ManifestType"], kind)
                self.assertEqual((doc["PackageIdentifier"], doc["PackageVersion"]),
                                 ("Torvanel.CartTorvanel", "1.0.0"))

    def test_schema_refuses_a_broken_manifest(self):
        # The validation has teeth: an unknown return response and a short hash are refused.
        schema = yaml.safe_load((SCHEMAS / "manifest.installer.1.10.0.json").read_text())
        for change in ({"ExpectedReturnCodes": [{"InstallerReturnCode": 3, "ReturnResponse": "busy"}]},
                       {"Installers": [dict(self.docs["installer"]["Installers"][0], InstallerSha256="AB")]}):
            with self.subTest(next(iter(change))):
                with self.assertRaises(jsonschema.ValidationError):
                    jsonschema.Draft7Validator(schema).validate(dict(self.docs["installer"], **change))

    def test_hash_is_the_built_installer(self):
        [installer] = self.docs["installer"]["Installers"]
        self.assertEqual(installer["InstallerSha256"], hashlib.sha256(SETUP.read_bytes()).hexdigest().upper())
        self.assertTrue(installer["InstallerUrl"].endswith("/" + SETUP.name))

    def test_installer_kind_switches_and_exit_codes(self):
        doc = self.docs["installer"]
        self.assertEqual((doc["InstallerType"], doc["Scope"], doc["UpgradeBehavior"]),
                         ("nullsoft", "user", "install"))
        self.assertEqual(doc["InstallerSwitches"]["Silent"], "/S")
        self.assertEqual(doc["InstallerSwitches"]["InstallLocation"], "/D=<INSTALLPATH>")
        codes = installer_exit_codes()
        declared = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in doc["ExpectedReturnCodes"]}
        for name, response in RESPONSES.items():
            with self.subTest(name):
                self.assertEqual(declared.get(codes[name]), response)
        own = {code for name, code in codes.items() if code > codes["EXIT_ABORTED"]}
        self.assertLessEqual(own, set(declared), "an exit code of the installer is not declared")

    def test_apps_and_features_entry_is_what_the_installer_writes(self):
        s = settings()
        self.assertEqual(self.docs["installer"]["AppsAndFeaturesEntries"], [{
            "DisplayName": s["PRODUCT_NAME"], "Publisher": s["COMPANY"],
            "DisplayVersion": s["PRODUCT_VERSION"], "ProductCode": s["APP_ID"],
            "InstallerType": "nullsoft"}])
        self.assertEqual(self.docs["installer"]["ProductCode"], s["APP_ID"])
        self.assertEqual(self.docs["defaultLocale"]["PackageUrl"], s["STORE_URL"])


if __name__ == "__main__":
    unittest.main()
