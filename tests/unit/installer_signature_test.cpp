// The installer's decision whether a downloaded WebView2 bootstrapper may run, from Windows'
// answers about its signature (installer/plugin/signature_decision.cpp).
#include "signature_decision.hpp"

#include <gtest/gtest.h>

namespace {

using cart::installer::decide;
using cart::installer::Revocation;
using cart::installer::SignatureFacts;
using cart::installer::TrustRules;
using cart::installer::Verdict;
using cart::installer::verdict_word;

// A root hash accepted only by test builds. A TrustRules whose second field holds this hash
// accepts a chain ending in a root with this hash, even when that root is not Microsoft's.
constexpr const char* kTestRoot = "3f1a0000000000000000000000000000000000000000000000000000000000c4";

// A good download: Microsoft's signer, one intermediate, a Microsoft root, nothing revoked.
SignatureFacts good() {
  // There are three certificates but only two revocation answers. The cases that revoke index 0
  // and index 1 show these belong to the signer and the intermediate; the root is not asked about.
  SignatureFacts facts;
  facts.signature_valid = true;
  facts.has_signer = true;
  facts.signer = "Microsoft Corporation";
  facts.chain_length = 3;
  facts.revocation = {Revocation::good, Revocation::good};
  facts.microsoft_root = true;
  facts.root_sha256 = "df545bf919a2439c36983b54cdfc903dfa4f37d3996d8d84b4c31eec6f3c163e";
  return facts;
}

// Same facts as good(), except that the chain ends in a non-Microsoft root whose hash is
// kTestRoot. Only a rule naming that hash can accept it.
SignatureFacts under_test_root() {
  SignatureFacts facts = good();
  facts.microsoft_root = false;
  facts.root_sha256 = kTestRoot;
  return facts;
}

struct Case {
  const char* name;
  SignatureFacts facts;
  TrustRules rules;
  Verdict expected;
};

// Takes the facts by value, applies one lambda change and returns the copy. Each row can then vary
// a single field from a known-good base.
template <typename F>
SignatureFacts with(SignatureFacts facts, F change) {
  change(facts);
  return facts;
}

TEST(InstallerSignature, DecidesFromSignerRootAndRevocation) {
  // TrustRules holds the required signer name and one extra accepted root hash. An empty hash
  // accepts no extra root, as the unhashed-root row shows with foreign_root.
  const TrustRules release{"Microsoft Corporation", ""};
  const TrustRules test_build{"Microsoft Corporation", kTestRoot};
  // The rows also pin the order of checks. A revoked certificate under the accepted test root
  // still gives revoked, and revoked wins over an unknown answer earlier in the list. A chain of
  // one with no revocation answers gives no_issuer. A missing revocation entry counts as unknown,
  // not as good.
  const Case cases[] = {
      {"Microsoft's own download", good(), release, Verdict::run},
      {"a test build takes Microsoft's too", good(), test_build, Verdict::run},
      {"no valid signature", with(good(), [](auto& f) { f.signature_valid = false; }), release,
       Verdict::bad_signature},
      {"no signer", with(good(), [](auto& f) { f.has_signer = false; }), release, Verdict::no_signer},
      {"the name in another case", with(good(), [](auto& f) { f.signer = "MICROSOFT CORPORATION"; }), release,
       Verdict::other_signer},
      {"another name", with(good(), [](auto& f) { f.signer = "Microsoft Corporation Ltd"; }), release,
       Verdict::other_signer},
      {"an empty name never matches an empty rule", with(good(), [](auto& f) { f.signer = ""; }),
       TrustRules{"", ""}, Verdict::other_signer},
      {"a self-signed signer", with(good(), [](auto& f) { f.chain_length = 1; f.revocation = {}; }), release,
       Verdict::no_issuer},
      {"the signer revoked", with(good(), [](auto& f) { f.revocation[0] = Revocation::revoked; }), release,
       Verdict::revoked},
      {"the intermediate revoked", with(good(), [](auto& f) { f.revocation[1] = Revocation::revoked; }), release,
       Verdict::revoked},
      {"revoked outweighs unknown",
       with(good(), [](auto& f) { f.revocation = {Revocation::unknown, Revocation::revoked}; }), release,
       Verdict::revoked},
      {"revocation could not be checked", with(good(), [](auto& f) { f.revocation[1] = Revocation::unknown; }),
       release, Verdict::revocation_unknown},
      {"a certificate not asked about", with(good(), [](auto& f) { f.revocation.pop_back(); }), release,
       Verdict::revocation_unknown},
      {"the test root in a release build", under_test_root(), release, Verdict::foreign_root},
      {"the test root in a test build", under_test_root(), test_build, Verdict::run},
      {"another root in a test build", with(under_test_root(), [](auto& f) { f.root_sha256[0] = 'f'; }),
       test_build, Verdict::foreign_root},
      {"an unhashed root never matches", with(under_test_root(), [](auto& f) { f.root_sha256 = ""; }),
       release, Verdict::foreign_root},
      {"the test root, revoked", with(under_test_root(), [](auto& f) { f.revocation[0] = Revocation::revoked; }),
       test_build, Verdict::revoked},
  };
  // Verdicts are compared as words, so a failure prints the readable verdict next to the row name.
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_word(decide(c.facts, c.rules)), verdict_word(c.expected)) << c.name;
  }
}

// Every refusing verdict must have a word other than "run", so that word alone marks the one
// verdict that lets the download run.
TEST(InstallerSignature, OnlyRunIsRun) {
  for (Verdict v : {Verdict::bad_signature, Verdict::no_signer, Verdict::other_signer, Verdict::no_issuer,
                    Verdict::revoked, Verdict::revocation_unknown, Verdict::foreign_root}) {
    EXPECT_NE(verdict_word(v), "run");
  }
  EXPECT_EQ(verdict_word(Verdict::run), "run");
}

}  // namespace
