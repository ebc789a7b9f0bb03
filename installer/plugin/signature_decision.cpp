/*
 * Turns what Windows reported about a downloaded file's signature into one verdict, testing in a
 * fixed order so that the first failed test names the verdict, and spells each verdict as the word
 * handed back to the script.
 */
#include "signature_decision.hpp"

#include <algorithm>

namespace cart::installer {

Verdict decide(const SignatureFacts& facts, const TrustRules& rules) {
  if (!facts.signature_valid) return Verdict::bad_signature;
  if (!facts.has_signer) return Verdict::no_signer;
  // Exactly the configured name: a look-alike that differs in case is someone else.
  if (rules.signer.empty() || facts.signer != rules.signer) return Verdict::other_signer;
  if (facts.chain_length < 2) return Verdict::no_issuer;
  // Every certificate below the root must have been asked about, and answered good.
  if (facts.revocation.size() != facts.chain_length - 1) return Verdict::revocation_unknown;
  // Revoked is looked for before unknown, so a chain with one revoked and one unknown answer
  // reports revoked.
  if (std::ranges::find(facts.revocation, Revocation::revoked) != facts.revocation.end())
    return Verdict::revoked;
  if (std::ranges::find(facts.revocation, Revocation::unknown) != facts.revocation.end())
    return Verdict::revocation_unknown;
  if (facts.microsoft_root) return Verdict::run;
  // An empty test_root never matches, even when root_sha256 is empty too.
  if (!rules.test_root.empty() && facts.root_sha256 == rules.test_root) return Verdict::run;
  return Verdict::foreign_root;
}

std::string_view verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::run: return "run";
    case Verdict::bad_signature: return "bad-signature";
    case Verdict::no_signer: return "no-signer";
    case Verdict::other_signer: return "other-signer";
    case Verdict::no_issuer: return "no-issuer";
    case Verdict::revoked: return "revoked";
    case Verdict::revocation_unknown: return "revocation-unknown";
    case Verdict::foreign_root: return "foreign-root";
  }
  // Reached only for a value outside the enumerators; it answers with a failing word, never "run".
  return "bad-signature";
}

}  // namespace cart::installer
