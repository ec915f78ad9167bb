// Linux: getrandom and explicit_bzero.
#include "platform/secrets.h"

#include <string.h>
#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace termos {

void randomBytes(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    // getrandom may fill fewer bytes than asked, so the loop moves on by what came and asks again
    // until n is zero.
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            // An interrupted call filled nothing and is simply tried again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        p += got;
        n -= size_t(got);
    }
}

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

} // namespace termos
