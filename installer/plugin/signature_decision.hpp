// Whether the downloaded WebView2 bootstrapper may run, decided from what Windows answered about
// its signature. Portable: the plug-in (setup_plugin.cpp) gathers the answers, unit tests table them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cart::installer {

// CertVerifyRevocation's answer for one certificate, checked against its issuer.
enum class Revocation { good, revoked, unknown };

// What Windows said about the held file. The chain runs from the signer's certificate (first) to
// the root (last); `revocation` has one answer per certificate below the root, in that order.
struct SignatureFacts {
  bool signature_valid = false;       // WinVerifyTrust answered 0 for the file's handle
  bool has_signer = false;            // the signature names a signer with a chain
  std::string signer;                 // its simple display name (CN), UTF-8, as spelled
  std::size_t chain_length = 0;
  std::vector<Revocation> revocation;
  bool microsoft_root = false;        // CERT_CHAIN_POLICY_MICROSOFT_ROOT accepted the chain
  std::string root_sha256;            // the root certificate's SHA-256, lower-case hex
};

// What a build accepts: the signer's exact name and, in a test build only, one more root by its
// SHA-256 (empty in a release: then only Microsoft's roots are accepted).
struct TrustRules {
  std::string signer;
  std::string test_root;
};

enum class Verdict {
  run,
  bad_signature,      // no valid Authenticode signature on the file
  no_signer,
  other_signer,       // another name, even if it differs only in case
  no_issuer,          // the signer's certificate is its own root
  revoked,
  revocation_unknown, // a certificate's revocation could not be checked
  foreign_root,
};

Verdict decide(const SignatureFacts& facts, const TrustRules& rules);

// One word per verdict ("run", "revoked", ...): what the plug-in hands back to the script.
std::string_view verdict_word(Verdict verdict);

}  // namespace cart::installer
