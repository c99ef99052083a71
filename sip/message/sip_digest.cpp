#include "sip/message/sip_digest.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "sip/message/sip_identifiers.h"

namespace {

const char* Text(const char* p) { return p ? p : ""; }

void DefaultCnonce(char* out, std::size_t size)
{
    unsigned tick = static_cast<unsigned>(sip_tick_count());
    std::snprintf(out, size, "%x%x%x", tick, sip_random32(), sip_random32());
}

// The 16 bytes of an MD5 digest as 32 lower-case hex digits and a terminator.
void ToHex(const unsigned char* md, char* hex)
{
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < 16; ++i) {
        hex[2 * i] = kHex[md[i] >> 4];
        hex[2 * i + 1] = kHex[md[i] & 15];
    }
    hex[32] = 0;
}

// MD5 fetched once: OpenSSL 3 looks the algorithm up in its provider
// tables on every use of EVP_md5(), which costs more than hashing the few
// bytes of a digest answer.
const EVP_MD* Md5()
{
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched ? fetched : EVP_md5();
}

struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One context per thread, set up again for each digest, instead of an
// allocation per digest.
EVP_MD_CTX* ThreadCtx()
{
    thread_local std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    return ctx.get();
}

// MD5 over texts joined by colons, as the hex of the digest.
bool Md5Joined(std::initializer_list<const char*> parts, char* hex)
{
    hex[0] = 0;
    EVP_MD_CTX* ctx = ThreadCtx();
    if (!ctx)
        return false;
    bool ok = EVP_DigestInit_ex(ctx, Md5(), nullptr) == 1;
    bool first = true;
    for (const char* part : parts) {
        if (!ok)
            break;
        if (!first)
            ok = EVP_DigestUpdate(ctx, ":", 1) == 1;
        first = false;
        const char* t = Text(part);
        if (ok && t[0])
            ok = EVP_DigestUpdate(ctx, t, std::strlen(t)) == 1;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLength = 0;
    if (ok)
        ok = EVP_DigestFinal_ex(ctx, md, &mdLength) == 1 && mdLength == 16;
    if (!ok)
        return false;
    ToHex(md, hex);
    return true;
}

} // namespace

void digest_ctx_init(digest_ctx* ctx)
{
    if (ctx)
        ctx->make_cnonce = &DefaultCnonce;
}

bool digest_md5_hex(const void* data, std::size_t length, char* hex)
{
    hex[0] = 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLength = 0;
    EVP_MD_CTX* ctx = ThreadCtx();
    if (!ctx || EVP_DigestInit_ex(ctx, Md5(), nullptr) != 1 || EVP_DigestUpdate(ctx, data, length) != 1 ||
        EVP_DigestFinal_ex(ctx, md, &mdLength) != 1 || mdLength != 16)
        return false;
    ToHex(md, hex);
    return true;
}

int digest_build_response(digest_ctx* ctx, char* response, const char* user, const char* password,
                          const char* method, const char* uri, const char* realm, const char* nonce,
                          int* nonce_count, const char* qop, char* nc_text, char* cnonce)
{
    if (!response)
        return -1;
    response[0] = 0;
    if (nc_text)
        nc_text[0] = 0;
    if (cnonce)
        cnonce[0] = 0;

    char ha1[kDigestHexLength + 1];
    char ha2[kDigestHexLength + 1];
    if (!Md5Joined({user, realm, password}, ha1) || !Md5Joined({method, uri}, ha2))
        return -1;

    bool withQop = nonce_count && *nonce_count != -1 && qop && qop[0];
    if (!withQop)
        return Md5Joined({ha1, nonce, ha2}, response) ? 0 : -1;

    char cn[kDigestCnonceSize] = {};
    void (*make)(char*, std::size_t) = ctx && ctx->make_cnonce ? ctx->make_cnonce : &DefaultCnonce;
    make(cn, sizeof cn);
    cn[sizeof cn - 1] = 0;

    // The nc value counts the requests sent with this nonce (RFC 2617
    // section 3.2.2): eight hex digits, so it wraps only after 2^32 uses; the
    // int that carries it between calls is kept non-negative, since -1 means
    // "no qop".
    unsigned count = static_cast<unsigned>(*nonce_count) + 1u;
    if (count > static_cast<unsigned>(INT_MAX))
        count = 1;
    *nonce_count = static_cast<int>(count);
    char nc[kDigestNcSize];
    std::snprintf(nc, sizeof nc, "%08x", count);

    if (!Md5Joined({ha1, nonce, nc, cn, qop, ha2}, response))
        return -1;
    if (nc_text)
        std::memcpy(nc_text, nc, sizeof nc);
    if (cnonce)
        std::memcpy(cnonce, cn, sizeof cn);
    return 0;
}

CQuorString digest_calc_response(const char* user, const char* password, const char* method, const char* uri,
                                 const char* realm, const char* nonce, int& nonce_count, const char* qop,
                                 CQuorString& nc_text, CQuorString& cnonce)
{
    digest_ctx ctx;
    digest_ctx_init(&ctx);
    char response[kDigestHexLength + 1];
    char nc[kDigestNcSize];
    char cn[kDigestCnonceSize];
    CQuorString result;
    nc_text.Empty();
    cnonce.Empty();
    if (digest_build_response(&ctx, response, user, password, method, uri, realm, nonce, &nonce_count, qop, nc, cn) != 0)
        return result;
    result = response;
    nc_text = nc;
    cnonce = cn;
    return result;
}

bool digest_server_response(const char* user, const char* password, const char* method, const char* uri,
                            const char* realm, const char* nonce, CQuorString& out)
{
    char response[kDigestHexLength + 1];
    out.Empty();
    if (digest_build_response(nullptr, response, user, password, method, uri, realm, nonce, nullptr, nullptr,
                              nullptr, nullptr) != 0)
        return false;
    out = response;
    return true;
}
