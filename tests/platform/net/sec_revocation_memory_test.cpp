// How revocation fetches are bounded, and which failed fetches are remembered and for how
// long, against a local authority made for each test.
#include "tests/platform/net/RevocationAuthority.h"

namespace {

using namespace revocationtest;

// A source that never answers, or answers too much, costs a bounded wait and tells nothing.
// The silent one is not asked again by the next evaluation; one that answered too much at
// once is.
TEST(Revocation, FetchesAreBoundedInTimeAndSize) {
    Authority authority;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(authority.evaluate("held", kCRL | kRequirePositive), errSecIncompleteCertRevocationCheck);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(authority.evaluate("oversized", kCRL | kRequirePositive), errSecIncompleteCertRevocationCheck);
    EXPECT_EQ(authority.evaluate("oversized", kCRL), errSecSuccess);
    EXPECT_EQ(authority.crlServer->requestCount(), 3);
}

// A leaf whose sources fail, evaluated with `flags` once for each status expected, in turn,
// and how many requests its sources (those of `source`, when it names another leaf's) have
// had by then. Between its evaluations one responder is asked slowly about
// `certificatesAskedBetween` other certificates, each answer telling nothing of its certificate.
struct FailureMemoryCase {
    const char* leaf;
    std::vector<OSStatus> expected;
    int requests;
    std::uint64_t flags = kCRL | kRequirePositive;
    const char* source = nullptr;
    int certificatesAskedBetween = 0;
};

// A failed fetch is remembered for its minute unless it came at once; an answer that tells
// nothing of one certificate is held against asking about that certificate alone, and an
// unsigned error status that speaks of the responder itself against the responder.
TEST(Revocation, AFailureIsRememberedUnlessItCameAtOnce) {
    static_assert(std::chrono::milliseconds(700) > revocation::kQuickFailure, "the slow sources fail slowly");
    static_assert(300 > revocation::kRememberedFailures && 300 > revocation::kRememberedAnswersTellingNothing,
                  "more answers than either bound keeps");
    Authority authority(Authority::Leaves::sharingAResponder);
    constexpr OSStatus incomplete = errSecIncompleteCertRevocationCheck, revoked = errSecCertificateRevoked;
    const std::vector<FailureMemoryCase> cases{
        // A point that answered 404 at once is asked again: when it then serves its CRL the
        // second evaluation passes; when it then stays silent until the fetch's time-out, the
        // evaluation after that does not ask it.
        {"crl-after-404", {incomplete, errSecSuccess}, 2},
        {"held-after-404", {incomplete, incomplete, incomplete}, 2},
        // Points that answer 404 after 0.9 s, 2.9 s and 3.5 s cost the first evaluation the
        // wait and the next two nothing: each is asked once.
        {"slow-404s", {incomplete, incomplete, incomplete}, 3},
        // A point that answers slowly with no CRL costs the wait once too.
        {"slow-junk", {incomplete, incomplete, incomplete}, 1},
        // A responder slow to say it does not know the leaf is still asked about the
        // intermediate, which it says is revoked: that answer is kept, and neither is asked
        // again. One slow to say so of the leaf and quick of the intermediate is asked about
        // the intermediate in every evaluation.
        {"slow-unknown-then-revoked", {revoked, revoked, revoked}, 2, kOCSP},
        {"slow-unknown-then-quick-unknown", {incomplete, incomplete, incomplete}, 4, kOCSP | kRequirePositive},
        // Nor does its slow "unknown" for one leaf keep it from being asked about another
        // (rows of one source run in turn, its requests adding up); one that answers slowly
        // with no OCSP answer at all is not asked again about any.
        {"slow-unknown", {incomplete, incomplete}, 1, kOCSP | kRequirePositive},
        {"slow-unknown-sibling", {errSecSuccess}, 2, kOCSP | kRequirePositive, "slow-unknown"},
        {"slow-ocsp-junk", {incomplete}, 1, kOCSP | kRequirePositive},
        {"slow-ocsp-junk-sibling", {incomplete}, 1, kOCSP | kRequirePositive, "slow-ocsp-junk"},
        // A responder slow to say it cannot answer now (try later, an internal error), or any
        // request of ours (malformed, unsigned), is not asked again about any certificate; one
        // slow to say it does not answer for one certificate is still asked about another.
        {"slow-try-later", {incomplete, incomplete}, 1, kOCSP | kRequirePositive},
        {"slow-try-later-sibling", {incomplete}, 1, kOCSP | kRequirePositive, "slow-try-later"},
        {"slow-internal-error", {incomplete}, 1, kOCSP | kRequirePositive},
        {"slow-internal-error-sibling", {incomplete}, 1, kOCSP | kRequirePositive, "slow-internal-error"},
        {"slow-malformed-request", {incomplete}, 1, kOCSP | kRequirePositive},
        {"slow-malformed-request-sibling", {incomplete}, 1, kOCSP | kRequirePositive, "slow-malformed-request"},
        {"slow-sig-required", {incomplete}, 1, kOCSP | kRequirePositive},
        {"slow-sig-required-sibling", {incomplete}, 1, kOCSP | kRequirePositive, "slow-sig-required"},
        {"slow-unauthorized", {incomplete, incomplete}, 1, kOCSP | kRequirePositive},
        {"slow-unauthorized-sibling", {incomplete}, 2, kOCSP | kRequirePositive, "slow-unauthorized"},
        // A dead CRL point stays remembered however many certificates a responder is slow to
        // tell anything of meanwhile: those answers have a bound of their own.
        {"dead-crl", {incomplete, incomplete}, 1, kCRL | kRequirePositive, nullptr, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        for (std::size_t evaluation = 0; evaluation < c.expected.size(); ++evaluation) {
            if (evaluation > 0) authority.askAboutManyCertificates(c.certificatesAskedBetween);
            EXPECT_EQ(authority.evaluate(c.leaf, c.flags), c.expected[evaluation]);
        }
        EXPECT_EQ(authority.requestsFor(c.source ? c.source : c.leaf), c.requests);
    }
}

// A CRL point that accepts and never answers costs the first evaluation its fetch timeout;
// the failure is remembered, so the next evaluations, which hold a good stapled answer, do
// not wait on it again.
TEST(Revocation, ASilentSourceCostsOneWait) {
    using std::chrono::steady_clock, std::chrono::seconds;
    Authority authority;
    Data good = Data::fromString(authority.certificates.goodOCSPResponse("held", authority.name, -3600, 24 * 3600));
    auto evaluationTime = [&] {
        auto started = steady_clock::now();
        EXPECT_EQ(authority.evaluate("held", kAny | kRequirePositive, good), errSecSuccess);
        return steady_clock::now() - started;
    };
    EXPECT_GE(evaluationTime(), seconds(revocation::kFetchTimeoutSeconds - 1));
    for (int later = 0; later < 2; ++later) EXPECT_LT(evaluationTime(), seconds(revocation::kFetchTimeoutSeconds) / 2);
    EXPECT_EQ(authority.crlServer->requestCount(), 1);
}

// A fetch the evaluation's budget cut short says nothing of its source: it is not remembered
// as failed, and the next evaluation asks the source again.
TEST(Revocation, AFetchCutShortByTheBudgetIsNotRememberedAsFailed) {
    Authority authority;
    const std::string silent = authority.crlServer->url(authority.failingPath("held"));
    for (int evaluation = 0; evaluation < 2; ++evaluation) {
        revocation::Fetcher shortOfTime(true, std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
        EXPECT_FALSE(shortOfTime.get(silent).has_value());
    }
    EXPECT_EQ(authority.crlServer->requestCount(), 2);
}

}  // namespace
