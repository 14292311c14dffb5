/* Standard signature interface over signed messages (message || signature).
 * Usable from C. Returns 0 on success, -1 on failure. */
#ifndef ZOR_SIGN_H
#define ZOR_SIGN_H

#ifdef __cplusplus
extern "C" {
#endif

int crypto_sign_keypair(unsigned char* pk, unsigned char* sk);
int crypto_sign(unsigned char* sm, unsigned long long* smlen, const unsigned char* m,
                unsigned long long mlen, const unsigned char* sk);
int crypto_sign_open(unsigned char* m, unsigned long long* mlen, const unsigned char* sm,
                     unsigned long long smlen, const unsigned char* pk);

/* zor_set_threads sets the number of threads signing uses (at most 256);
 * 0 goes back to ZOR_THREADS or, without it, the CPUs the process may run
 * on, at most 8. The output is the same whatever the number. */
void zor_set_threads(unsigned n);

#ifdef __cplusplus
}
#endif

#endif
