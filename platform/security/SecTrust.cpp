// Trust evaluation over OpenSSL's X509_verify_cert, then the revocation check a
// revocation policy asks for.
#include "platform/security/SecTrust.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/security/SecRevocation.h"

namespace platform {

namespace {

// OpenSSL's state is a process-wide object like our own: made once and never freed. OpenSSL
// would free it from an exit handler of its own, while a thread may still be evaluating a trust
// (a delegate's evaluation runs on when the handshake that asked for it gives up at exit) and
// would meet it freed. Asked as the program loads, before anything of ours starts OpenSSL.
__attribute__((constructor(101))) void keepOpenSSLForTheProcess() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

// Owns the three OpenSSL objects one evaluation needs; any of them may be null after a failed
// allocation, which evaluate checks before use. The untrusted stack is released with sk_X509_free,
// not pop_free, so the certificates pushed into it are not freed here and stay owned by their
// SecCertificate objects.
struct StoreContext {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    STACK_OF(X509) * untrusted = sk_X509_new_null();
    ~StoreContext() {
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
        sk_X509_free(untrusted);
    }
};

bool isIPAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Folds OpenSSL verify errors into the few statuses callers tell apart: a CRL's own expiry or
// future start counts as the certificate's, and every other code, unknown issuer included, becomes
// errSecNotTrusted.
OSStatus statusForVerifyError(int error) {
    switch (error) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CRL_HAS_EXPIRED: return errSecCertificateExpired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CRL_NOT_YET_VALID: return errSecCertificateNotValidYet;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return errSecHostNameMismatch;
        case X509_V_ERR_CERT_REVOKED: return errSecCertificateRevoked;
        default: return errSecNotTrusted;
    }
}

// The localized sentence names the subject in curly quotes and the raw detail goes under the debug
// key. A status not listed still keeps its own code but gets the "not trusted" sentence.
ErrorPtr trustError(OSStatus status, const std::string& subject, const std::string& detail) {
    std::string sentence;
    switch (status) {
        case errSecCertificateExpired: sentence = "“" + subject + "” certificate is expired"; break;
        case errSecCertificateNotValidYet: sentence = "“" + subject + "” certificate is not yet valid"; break;
        case errSecHostNameMismatch: sentence = "“" + subject + "” certificate name does not match input"; break;
        case errSecCertificateRevoked: sentence = "“" + subject + "” certificate is revoked"; break;
        case errSecIncompleteCertRevocationCheck:
            sentence = "“" + subject + "” certificate revocation status could not be checked";
            break;
        default: sentence = "“" + subject + "” certificate is not trusted"; break;
    }
    return NSError::make(NSOSStatusErrorDomain, status,
                         {{NSLocalizedDescriptionKey, Value(sentence)}, {NSDebugDescriptionErrorKey, Value(detail)}});
}

}  // namespace

// Before an evaluation, or when the last one built no chain, this answers the certificates as
// given; afterwards it answers the chain OpenSSL built, leaf first.
std::vector<SecCertificateRef> SecTrust::certificateChain() const { return chain_.empty() ? certificates_ : chain_; }

// Returns false at the first anchor the store refuses. System roots are loaded unless custom
// anchors exist and anchorsOnly_ is set, so anchorsOnly_ with no anchors still falls back to the
// defaults.
bool SecTrust::fillStore(X509_STORE* store) const {
    for (auto& anchor : anchors_)
        if (X509_STORE_add_cert(store, anchor->x509()) != 1) return false;
    if (anchors_.empty() || !anchorsOnly_) X509_STORE_set_default_paths(store);
    // Set on the store as well as on each verification, so the verification of an OCSP
    // answer's signer judges by the same rules and the same time.
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store);
    // A custom anchor need not be self-signed: a pinned leaf or intermediate is trusted
    // as it stands.
    if (!anchors_.empty()) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // verifyDate_ is taken as seconds since the epoch; without it OpenSSL judges at the current
    // time.
    if (verifyDate_) X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(*verifyDate_));
    return true;
}

// Precondition: certificates_ is non-empty, since its first entry is the certificate verified and
// untrusted supplies the intermediates. The same function is handed to the revocation check, so
// contexts set up there get the same target, flags, time, purpose and host.
bool SecTrust::prepareVerification(X509_STORE_CTX* ctx, X509_STORE* store, STACK_OF(X509) * untrusted) const {
    if (X509_STORE_CTX_init(ctx, store, certificates_.front()->x509(), untrusted) != 1) return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    if (!anchors_.empty()) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    if (verifyDate_) X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(*verifyDate_));
    // Null policies and non-SSL kinds are skipped. With several SSL policies the last one's
    // purpose wins, and a later host or IP replaces an earlier one of the same sort. An empty
    // hostname leaves names unchecked.
    for (auto& policy : policies_) {
        if (!policy || policy->kind() != SecPolicy::Kind::ssl) continue;
        X509_STORE_CTX_set_purpose(ctx, policy->isServer() ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT);
        if (auto host = policy->hostname(); host && !host->empty()) {
            if (isIPAddress(*host)) X509_VERIFY_PARAM_set1_ip_asc(param, host->c_str());
            else X509_VERIFY_PARAM_set1_host(param, host->c_str(), host->size());
        }
    }
    return true;
}

// nullopt means no revocation policy, so no check runs. Otherwise the flags of all revocation
// policies are OR-ed: policies with 1 and 4 give 5, and a single policy with flags 0 gives 0,
// which still starts a check.
std::optional<std::uint64_t> SecTrust::revocationFlags() const {
    std::optional<std::uint64_t> flags;
    for (auto& policy : policies_)
        if (policy && policy->kind() == SecPolicy::Kind::revocation)
            flags = flags.value_or(0) | policy->revocationFlags();
    return flags;
}

// Cleared first so a verification that built nothing makes certificateChain fall back to the given
// certificates. get1_chain hands over its own stack of references, released here once each entry
// is wrapped.
void SecTrust::keepBuiltChain(X509_STORE_CTX* ctx) {
    chain_.clear();
    if (STACK_OF(X509)* built = X509_STORE_CTX_get1_chain(ctx)) {
        for (int i = 0; i < sk_X509_num(built); ++i)
            chain_.push_back(SecCertificate::fromX509(sk_X509_value(built, i)));
        sk_X509_pop_free(built, X509_free);
    }
}

// Walks the steps in order: build the store and intermediates, set up the context, verify, keep
// the chain, then check revocation only if a revocation policy asks for it. An errSecAllocate
// return leaves *error null.
OSStatus SecTrust::evaluate(ErrorPtr* error) {
    if (error) *error = nullptr;
    if (certificates_.empty()) {
        if (error) *error = trustError(errSecNotTrusted, "", "no certificates");
        return errSecNotTrusted;
    }
    StoreContext sc;
    // A store that refuses an anchor is also reported as errSecAllocate.
    if (!sc.store || !sc.ctx || !sc.untrusted || !fillStore(sc.store)) return errSecAllocate;
    // Every certificate after the first is offered as an untrusted intermediate, in the order
    // given.
    for (std::size_t i = 1; i < certificates_.size(); ++i) sk_X509_push(sc.untrusted, certificates_[i]->x509());
    if (!prepareVerification(sc.ctx, sc.store, sc.untrusted)) return errSecAllocate;

    // X509_verify_cert returns 1 on success; 0 or a negative value is a failure whose reason is in
    // the context.
    int ok = X509_verify_cert(sc.ctx);
    // Kept before the result is looked at, so a failed evaluation still reports the part of the
    // chain OpenSSL reached.
    keepBuiltChain(sc.ctx);
    if (ok != 1) {
        int verifyError = X509_STORE_CTX_get_error(sc.ctx);
        OSStatus status = statusForVerifyError(verifyError);
        if (error)
            *error =
                trustError(status, certificates_.front()->subjectSummary(), X509_verify_cert_error_string(verifyError));
        return status;
    }
    // sc lives until this returns, so the store and intermediates handed to checkRevocation stay
    // valid throughout it.
    if (auto flags = revocationFlags()) return checkRevocation(*flags, sc.store, sc.untrusted, error);
    return errSecSuccess;
}

// Works over the built chain and any stapled OCSP response. The lambda captures store, untrusted
// and this by reference and is only good during this call. A revoked outcome always fails; an
// incomplete one fails only when kSecRevocationRequirePositiveResponse is set; any other outcome
// succeeds.
OSStatus SecTrust::checkRevocation(std::uint64_t flags, X509_STORE* store, STACK_OF(X509) * untrusted,
                                   ErrorPtr* error) const {
    revocation::Check check;
    check.flags = flags;
    for (auto& certificate : chain_) check.chain.push_back(certificate->x509());
    check.stapledResponse = ocspResponse_;
    check.store = store;
    check.prepareVerification = [&](X509_STORE_CTX* ctx) { return prepareVerification(ctx, store, untrusted); };
    auto outcome = revocation::checkRevocation(check);
    // Built lazily, so the summary is made only on the failure paths that need it.
    auto subject = [&] { return SecCertificate::fromX509(outcome.certificate)->subjectSummary(); };
    if (outcome.kind == revocation::Outcome::Kind::revoked) {
        if (error) *error = trustError(errSecCertificateRevoked, subject(), "revoked by its issuer");
        return errSecCertificateRevoked;
    }
    if (outcome.kind == revocation::Outcome::Kind::incomplete && (flags & kSecRevocationRequirePositiveResponse)) {
        if (error)
            *error = trustError(errSecIncompleteCertRevocationCheck, subject(),
                                "no OCSP answer or CRL told this certificate's status");
        return errSecIncompleteCertRevocationCheck;
    }
    return errSecSuccess;
}

// Rejects a null out-pointer, an empty list or any null certificate, leaving *trust untouched. An
// empty policy list gets the basic X509 policy.
OSStatus SecTrustCreateWithCertificates(std::vector<SecCertificateRef> certificates, std::vector<SecPolicyRef> policies,
                                        SecTrustRef* trust) {
    if (!trust || certificates.empty()) return errSecParam;
    for (auto& c : certificates)
        if (!c) return errSecParam;
    if (policies.empty()) policies.push_back(SecPolicyCreateBasicX509());
    *trust = std::make_shared<SecTrust>(std::move(certificates), std::move(policies));
    return errSecSuccess;
}

// Every policy is checked before any is replaced. An empty list is accepted, and evaluate then
// does no host, purpose or revocation checking.
OSStatus SecTrustSetPolicies(const SecTrustRef& trust, std::vector<SecPolicyRef> policies) {
    if (!trust) return errSecParam;
    for (auto& p : policies)
        if (!p) return errSecParam;
    trust->setPolicies(std::move(policies));
    return errSecSuccess;
}

OSStatus SecTrustSetPolicies(const SecTrustRef& trust, SecPolicyRef policy) {
    if (!policy) return errSecParam;
    return SecTrustSetPolicies(trust, std::vector<SecPolicyRef>{std::move(policy)});
}

std::vector<SecPolicyRef> SecTrustCopyPolicies(const SecTrustRef& trust) {
    return trust ? trust->policies() : std::vector<SecPolicyRef>{};
}

// An empty list is accepted and brings back the system roots, since fillStore loads them and drops
// the partial-chain flag when no anchors are set.
OSStatus SecTrustSetAnchorCertificates(const SecTrustRef& trust, std::vector<SecCertificateRef> anchors) {
    if (!trust) return errSecParam;
    for (auto& c : anchors)
        if (!c) return errSecParam;
    trust->setAnchors(std::move(anchors));
    return errSecSuccess;
}

OSStatus SecTrustSetAnchorCertificatesOnly(const SecTrustRef& trust, bool anchorsOnly) {
    if (!trust) return errSecParam;
    trust->setAnchorsOnly(anchorsOnly);
    return errSecSuccess;
}

// A null trust gets an errSecParam error; otherwise true only when evaluate returns errSecSuccess.
bool SecTrustEvaluateWithError(const SecTrustRef& trust, ErrorPtr* error) {
    if (!trust) {
        if (error) *error = NSError::make(NSOSStatusErrorDomain, errSecParam);
        return false;
    }
    return trust->evaluate(error) == errSecSuccess;
}

// Only an allocation failure comes back as the status. Every trust failure is reported as
// errSecSuccess with recoverableTrustFailure, and success as unspecified.
OSStatus SecTrustEvaluate(const SecTrustRef& trust, SecTrustResultType* result) {
    if (!trust || !result) return errSecParam;
    OSStatus status = trust->evaluate(nullptr);
    if (status == errSecAllocate) return status;
    *result = status == errSecSuccess ? SecTrustResultType::unspecified : SecTrustResultType::recoverableTrustFailure;
    return errSecSuccess;
}

// nullopt clears the stapled response.
OSStatus SecTrustSetOCSPResponse(const SecTrustRef& trust, std::optional<Data> response) {
    if (!trust) return errSecParam;
    trust->setOCSPResponse(std::move(response));
    return errSecSuccess;
}

std::vector<SecCertificateRef> SecTrustCopyCertificateChain(const SecTrustRef& trust) {
    return trust ? trust->certificateChain() : std::vector<SecCertificateRef>{};
}

// 0 for a null trust; otherwise the same rule as certificateChain, so the count changes after an
// evaluation.
long SecTrustGetCertificateCount(const SecTrustRef& trust) {
    return static_cast<long>(SecTrustCopyCertificateChain(trust).size());
}

// The index is checked against a fresh copy of the chain; negative or past-the-end values give
// nullptr.
SecCertificateRef SecTrustGetCertificateAtIndex(const SecTrustRef& trust, long index) {
    auto chain = SecTrustCopyCertificateChain(trust);
    if (index < 0 || index >= static_cast<long>(chain.size())) return nullptr;
    return chain[static_cast<std::size_t>(index)];
}

// The key of the first chain entry, the leaf; nullptr for a null trust.
SecKeyRef SecTrustCopyKey(const SecTrustRef& trust) {
    auto chain = SecTrustCopyCertificateChain(trust);
    return chain.empty() ? nullptr : SecCertificateCopyKey(chain.front());
}

}  // namespace platform
