// Hashes one file with compute_sha256, once, as the application does when
// it checks a model on disk. Timed as a whole process, it measures the first
// call in a fresh process, which a warm-up call inside one process would
// hide (the read buffer is new then).
//
// Usage: sha256-once FILE

#include "models/model_catalogue.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sha256-once FILE\n");
        return 2;
    }
    auto digest = dovoz::compute_sha256(argv[1]);
    if (digest.is_error()) {
        std::fprintf(stderr, "%s\n", digest.error_text().c_str());
        return 1;
    }
    std::printf("%s  %s\n", digest.value().c_str(), argv[1]);
    return 0;
}
