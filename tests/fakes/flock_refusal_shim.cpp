// Preloaded (LD_PRELOAD) into a process under test: every flock() fails, as
// on a file system that cannot lock at all, such as an NFS home without a
// lock manager. DOVOZ_TEST_FLOCK_ERRNO names the error: ENOLCK (the default),
// EOPNOTSUPP, or EIO for a refusal of another kind.

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int flock(int, int)
{
    char const* name = std::getenv("DOVOZ_TEST_FLOCK_ERRNO");
    int error = ENOLCK;
    if (name && std::strcmp(name, "EOPNOTSUPP") == 0)
        error = EOPNOTSUPP;
    else if (name && std::strcmp(name, "EIO") == 0)
        error = EIO;
    errno = error;
    return -1;
}
