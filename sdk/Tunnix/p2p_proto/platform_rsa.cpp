#include "platform_rsa.h"

#include <mbedtls/rsa.h>

#include "p2p_log.h"

int platform_rsa_encrypt(const uint8_t modulus[64], const uint8_t in[64], uint8_t out[64]) {
    // A modulus whose top bit is clear is shorter than the platform's key
    // size; the result would not fill the field the server decrypts.
    if ((modulus[0] & 0x80) == 0) {
        p2p_log(P2P_LOG_ERROR, "public key modulus is not 512 bits, refused\n");
        return kPlatformRsaBadModulus;
    }
    static const uint8_t kExponent[3] = {0x01, 0x00, 0x01};
    mbedtls_rsa_context ctx;
    mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, 0);
    int rc = mbedtls_rsa_import_raw(&ctx, modulus, 64, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc != 0) {
        p2p_log(P2P_LOG_ERROR, "read binary n failed!!ret[%d].\n", rc);
        mbedtls_rsa_free(&ctx);
        return kPlatformRsaBadModulus;
    }
    rc = mbedtls_rsa_import_raw(&ctx, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, kExponent, sizeof(kExponent));
    if (rc == 0) rc = mbedtls_rsa_complete(&ctx);
    if (rc != 0) {
        p2p_log(P2P_LOG_ERROR, "read binary e failed!!ret[%d].\n", rc);
        mbedtls_rsa_free(&ctx);
        return kPlatformRsaBadModulus;
    }
    rc = mbedtls_rsa_check_pubkey(&ctx);
    if (rc != 0) {
        p2p_log(P2P_LOG_ERROR, "check pubkey failed!!ret[%d].\n", rc);
        mbedtls_rsa_free(&ctx);
        return kPlatformRsaBadModulus;
    }
    rc = mbedtls_rsa_public(&ctx, in, out);
    mbedtls_rsa_free(&ctx);
    return rc == 0 ? 0 : kPlatformRsaBadInput;
}
