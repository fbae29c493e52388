// Revocation checks against a local authority made for each test: its CRL served over
// local HTTP, its OCSP answers from an `openssl ocsp` responder, and a stapled answer from
// an `openssl s_server` handshake.
#include "tests/platform/net/RevocationAuthority.h"

namespace {

using namespace revocationtest;

struct RevocationCase {
    const char* leaf;
    std::uint64_t flags;
    OSStatus expected;
    const char* stapled = nullptr;  // one of the authority's `answers`, stapled
};

TEST(Revocation, StatusFromTheCRLAndTheResponder) {
    Authority authority(Authority::Leaves::withCRLsMadeByHand);
    const std::vector<RevocationCase> cases{
        {"revoked", kCRL, errSecCertificateRevoked},
        {"good", kCRL | kRequirePositive, errSecSuccess},
        {"revoked", kOCSP, errSecCertificateRevoked},
        {"good", kOCSP | kRequirePositive, errSecSuccess},
        {"revoked", kAny, errSecCertificateRevoked},
        // The responder knows nothing of the leaf: best effort passes, a demand fails.
        {"unrecorded", kOCSP, errSecSuccess},
        {"unrecorded", kOCSP | kRequirePositive, errSecIncompleteCertRevocationCheck},
        // Nobody answers at all.
        {"unreachable", kAny, errSecSuccess},
        {"unreachable", kAny | kRequirePositive, errSecIncompleteCertRevocationCheck},
        // A good answer kept from before the revocation, without a next update and older
        // than that allows, is no answer, fetched or stapled: the CRL behind it is heard,
        // and alone it is no positive answer.
        {"stale", kOCSP | kRequirePositive, errSecIncompleteCertRevocationCheck},
        {"stale", kAny, errSecCertificateRevoked},
        {"stale", kOCSP | kNoNetwork | kRequirePositive, errSecIncompleteCertRevocationCheck, "stale"},
        {"stale", kCRL, errSecCertificateRevoked, "stale"},
        // A good answer counts only while current: recent enough without a next update,
        // not past its next update, not made in the future.
        {"stale", kOCSP | kNoNetwork | kRequirePositive, errSecSuccess, "recent"},
        {"stale", kOCSP | kNoNetwork | kRequirePositive, errSecIncompleteCertRevocationCheck, "expired"},
        {"stale", kOCSP | kNoNetwork | kRequirePositive, errSecIncompleteCertRevocationCheck, "early"},
        // A CRL made before the revocation, without a next update and older than that
        // allows, is no answer: alone it is no positive answer (best effort passes, as when
        // nothing is learned), and the responder behind it is heard. What it lists as
        // revoked stays revoked.
        {"old-crl", kCRL | kRequirePositive, errSecIncompleteCertRevocationCheck},
        {"old-crl", kCRL, errSecSuccess},
        {"old-crl", kAny | kPreferCRL, errSecCertificateRevoked},
        {"old-crl-listed", kCRL | kRequirePositive, errSecCertificateRevoked},
        // A CRL gives a good answer only while current: recent enough without a next update,
        // not past its next update, not made in the future; a revocation counts in any.
        {"recent-crl", kCRL | kRequirePositive, errSecSuccess},
        {"expired-crl", kCRL | kRequirePositive, errSecIncompleteCertRevocationCheck},
        {"early-crl", kCRL | kRequirePositive, errSecIncompleteCertRevocationCheck},
        {"recent-crl-listed", kCRL | kRequirePositive, errSecCertificateRevoked},
        {"expired-crl-listed", kCRL | kRequirePositive, errSecCertificateRevoked},
        {"early-crl-listed", kCRL | kRequirePositive, errSecCertificateRevoked},
        // A revocation one source lists settles it, whatever another, current, source says:
        // two CRLs in either order, OCSP and a CRL in either method order, a stapled good
        // answer and a fetched revocation, two statuses in one answer. Each good source alone says good (before the
        // revocation is heard and kept).
        {"two-crls", kCRL, errSecCertificateRevoked},
        {"two-crls-reversed", kCRL, errSecCertificateRevoked},
        {"two-current-crls", kCRL, errSecCertificateRevoked},
        {"ocsp-good-crl-listing", kOCSP | kRequirePositive, errSecSuccess},
        {"ocsp-good-crl-listing", kAny, errSecCertificateRevoked},
        {"ocsp-good-crl-listing", kAny | kPreferCRL, errSecCertificateRevoked},
        {"ocsp-revoked-crl-good", kCRL | kRequirePositive, errSecSuccess},
        {"ocsp-revoked-crl-good", kOCSP | kNoNetwork | kRequirePositive, errSecSuccess, "good-before-revocation"},
        {"ocsp-revoked-crl-good", kAny, errSecCertificateRevoked},
        {"ocsp-revoked-crl-good", kAny | kPreferCRL, errSecCertificateRevoked},
        {"ocsp-revoked-crl-good", kOCSP, errSecCertificateRevoked, "good-before-revocation"},
        {"unrecorded", kOCSP | kNoNetwork, errSecCertificateRevoked, "good-then-revoked"},
        // A hold counts until a newer CRL of its issuer (by CRL number, else by last update)
        // lists the certificate removeFromCRL or, a full CRL, omits it; a current full one that
        // does gives a positive answer, one past its next update does not. Another issuer's
        // CRL, one of the same number, or a delta that omits it lifts nothing; a hold in a delta
        // with nothing newer counts; any other reason counts whatever its age.
        {"hold-kept", kCRL, errSecCertificateRevoked},
        {"hold-lifted", kCRL | kRequirePositive, errSecSuccess},
        {"hold-lifted-reversed", kCRL | kRequirePositive, errSecSuccess},
        {"hold-lifted-when-expired", kCRL, errSecSuccess},
        {"hold-lifted-when-expired", kCRL | kRequirePositive, errSecIncompleteCertRevocationCheck},
        {"hold-removed", kCRL | kRequirePositive, errSecSuccess},
        {"hold-removed-by-delta", kCRL, errSecSuccess},
        {"hold-unnumbered", kCRL | kRequirePositive, errSecSuccess},
        {"hold-kept-by-delta", kCRL, errSecCertificateRevoked},
        {"hold-other-issuer", kCRL, errSecCertificateRevoked},
        {"hold-equal-numbers", kCRL, errSecCertificateRevoked},
        {"hold-in-delta", kCRL, errSecCertificateRevoked},
        {"compromised-omitted", kCRL, errSecCertificateRevoked},
        // Only a CRL that covers the certificate lifts its hold, as OpenSSL's checks judge its
        // scope: one limited to other reasons, to other kinds of certificate or to a point the
        // certificate does not name lifts nothing, nor does a delta whose scope is not the
        // hold's CRL's; one limited to its kind at a point it names does. A hold listed again by
        // a newer CRL counts.
        {"hold-scoped-reasons", kCRL, errSecCertificateRevoked},
        {"hold-scoped-ca", kCRL, errSecCertificateRevoked},
        {"hold-scoped-attributes", kCRL, errSecCertificateRevoked},
        {"hold-scoped-elsewhere", kCRL, errSecCertificateRevoked},
        {"hold-removed-by-scoped-delta", kCRL, errSecCertificateRevoked},
        {"hold-scoped-here", kCRL | kRequirePositive, errSecSuccess},
        {"hold-relisted", kCRL, errSecCertificateRevoked},
        // A delta lists only what changed since its base: alone, what it omits is not known good.
        {"delta-only", kCRL | kRequirePositive, errSecIncompleteCertRevocationCheck},
        {"delta-only", kCRL, errSecSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " with flags " + std::to_string(c.flags) + " stapled " +
                     (c.stapled ? c.stapled : "nothing"));
        auto stapled = c.stapled ? std::optional(authority.answers.at(c.stapled)) : std::nullopt;
        EXPECT_EQ(authority.evaluate(c.leaf, c.flags, stapled), c.expected);
    }
    // Of the CRLs heard, those without a next update ahead are not kept for later evaluations.
    auto isKept = [&](const std::string& path) {
        return revocation::Fetcher(false).get(authority.crlServer->url(path)).has_value();
    };
    EXPECT_TRUE(isKept("/" + authority.name + ".crl"));
    for (const char* kind : {"old", "recent", "expired"}) EXPECT_FALSE(isKept(authority.madeCRLPath(kind))) << kind;
}

TEST(Revocation, RevokedCertificateIsNamedInTheError) {
    Authority authority;
    SecTrustRef trust;
    ASSERT_EQ(SecTrustCreateWithCertificates({authority.load("revoked")}, {SecPolicyCreateRevocation(kCRL)}, &trust),
              errSecSuccess);
    SecTrustSetAnchorCertificates(trust, {authority.load(authority.name)});
    ErrorPtr error;
    ASSERT_FALSE(SecTrustEvaluateWithError(trust, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSOSStatusErrorDomain);
    EXPECT_EQ(error->localizedDescription(), "“revoked” certificate is revoked");
}

TEST(Revocation, MethodOrderAndAnswersKeptBetweenEvaluations) {
    Authority authority;
    // Nothing fetched yet and no network allowed: nothing is learned, nothing is asked.
    EXPECT_EQ(authority.evaluate("revoked", kAny | kNoNetwork), errSecSuccess);
    EXPECT_EQ(authority.evaluate("revoked", kAny | kNoNetwork | kRequirePositive), errSecIncompleteCertRevocationCheck);
    EXPECT_EQ(authority.crlServer->requestCount(), 0);
    // OCSP comes first unless CRLs are preferred; a revocation ends the asking, a good
    // answer does not (another source may list the certificate).
    EXPECT_EQ(authority.evaluate("revoked", kAny), errSecCertificateRevoked);
    EXPECT_EQ(authority.crlServer->requestCount(), 0);
    EXPECT_EQ(authority.evaluate("good", kAny | kRequirePositive), errSecSuccess);
    EXPECT_EQ(authority.crlServer->requestCount(), 1);
    EXPECT_EQ(authority.evaluate("good", kAny | kPreferCRL | kRequirePositive), errSecSuccess);
    EXPECT_EQ(authority.crlServer->requestCount(), 1);
    // The CRL and the OCSP answer are kept until their next update: later evaluations,
    // without the network too, use them, and the CRL is not fetched again.
    EXPECT_EQ(authority.evaluate("revoked", kCRL), errSecCertificateRevoked);
    EXPECT_EQ(authority.evaluate("revoked", kCRL | kNoNetwork), errSecCertificateRevoked);
    EXPECT_EQ(authority.crlServer->requestCount(), 1);
    EXPECT_EQ(authority.evaluate("revoked", kOCSP), errSecCertificateRevoked);
    authority.responder.reset();
    EXPECT_EQ(authority.evaluate("revoked", kOCSP | kNoNetwork), errSecCertificateRevoked);
}

TEST(Revocation, StapledAnswerNeedsNoNetwork) {
    Authority authority;
    Data revoked = Data::fromString(authority.certificates.ocspResponse("revoked", authority.name));
    Data good = Data::fromString(authority.certificates.ocspResponse("good", authority.name));
    EXPECT_EQ(authority.evaluate("revoked", kOCSP | kNoNetwork, revoked), errSecCertificateRevoked);
    EXPECT_EQ(authority.evaluate("good", kOCSP | kNoNetwork | kRequirePositive, good), errSecSuccess);
    // An answer about another certificate tells nothing about this one.
    EXPECT_EQ(authority.evaluate("good", kOCSP | kNoNetwork | kRequirePositive, revoked),
              errSecIncompleteCertRevocationCheck);
}

// The answers kept process-wide fit in a bound on their total size: the one that expires
// first makes room, and one larger than the whole bound is not kept.
TEST(Revocation, KeptAnswersAreBoundedInTotalSize) {
    using revocation::Fetcher, revocation::kKeptAnswersBytes, revocation::kMaxAnswerBytes;
    // Keys of this test alone, expiring within the hour: before any other test's answers,
    // so these are the first to make room for them.
    auto key = [](std::size_t i) { return "http://127.0.0.1:1/kept-answers-bound/" + std::to_string(i); };
    auto isKept = [&](std::size_t i) { return Fetcher(false).get(key(i)).has_value(); };
    const double inAnHour = Date::now().timeIntervalSince1970() + 3600;
    const std::size_t count = kKeptAnswersBytes / kMaxAnswerBytes + 1;
    for (std::size_t i = 0; i < count; ++i)
        Fetcher::remember(key(i), Data::fromString(std::string(kMaxAnswerBytes, 'a')), inAnHour + i);
    std::size_t keptBytes = 0;
    for (std::size_t i = 0; i < count; ++i) keptBytes += isKept(i) ? kMaxAnswerBytes : 0;
    EXPECT_LE(keptBytes, kKeptAnswersBytes);
    EXPECT_FALSE(isKept(0));
    EXPECT_TRUE(isKept(count - 1));
    Fetcher::remember(key(count), Data::fromString(std::string(kKeptAnswersBytes + 1, 'a')), inAnHour + count);
    EXPECT_FALSE(isKept(count));
    EXPECT_TRUE(isKept(count - 1));
}

// The URL session asks for the stapled answer in the handshake and hands it to the trust
// a challenge carries.
TEST(Revocation, HandshakeStapleReachesTheChallengesTrust) {
    Authority authority;
    authority.certificates.ocspResponse("revoked", authority.name);
    authority.certificates.ocspResponse("good", authority.name);
    for (auto [leaf, expected] : {std::pair{"revoked", errSecCertificateRevoked}, std::pair{"good", errSecSuccess}}) {
        SCOPED_TRACE(leaf);
        int port = testing_support::freePort();
        auto server = authority.certificates.staplingTLSServer(leaf, std::string(leaf) + ".ocsp", port);
        auto delegate = std::make_shared<RecordingDelegate>();
        std::optional<OSStatus> status;
        delegate->onChallenge = [&](const URLAuthenticationChallenge& challenge) {
            auto trust = challenge.protectionSpace().serverTrust();
            SecTrustSetPolicies(trust, SecPolicyCreateRevocation(kOCSP | kNoNetwork | kRequirePositive));
            SecTrustSetAnchorCertificates(trust, {authority.load(authority.name)});
            ErrorPtr error;
            bool trusted = SecTrustEvaluateWithError(trust, &error);
            status = error ? static_cast<OSStatus>(error->code()) : errSecSuccess;
            return trusted ? std::make_pair(URLSessionAuthChallengeDisposition::useCredential,
                                            std::make_shared<URLCredential>(trust))
                           : std::make_pair(URLSessionAuthChallengeDisposition::cancelAuthenticationChallenge,
                                            URLCredentialPtr());
        };
        auto session = URLSession::create(URLSessionConfiguration::ephemeralSessionConfiguration(), delegate);
        session->dataTask(*URL::parse("https://127.0.0.1:" + std::to_string(port) + "/"))->resume();
        ASSERT_TRUE(delegate->waitForCompletion());
        EXPECT_EQ(status, expected);
        EXPECT_EQ(errorCode(delegate->error), expected == errSecSuccess ? 0 : NSURLErrorCancelled);
        session->invalidateAndCancel();
    }
}

}  // namespace
