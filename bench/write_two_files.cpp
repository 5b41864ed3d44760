// The least a kpkgen run has to do: start, write two files of the sizes of
// "kpk.dat" and "kpk_table.c", and exit. The yardstick for a whole run.

#include <cstdio>

namespace {

bool writeZeros(const char* name, std::size_t size) {
    static char zeros[153684];
    FILE* f = std::fopen(name, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(zeros, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main() {
    return writeZeros("two_files_1.dat", 24576) && writeZeros("two_files_2.c", 153684) ? 0 : 1;
}
