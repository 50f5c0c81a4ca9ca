// The node's change count in a small file of its own, mapped shared.
#include "node/generation.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"

namespace tobjplat::db {
namespace {

using Word = std::atomic<uint64_t>;
static_assert(Word::is_always_lock_free, "the count is shared between processes");

} // namespace

Generation &Generation::operator=(Generation &&other) noexcept {
    if (this != &other) {
        Unmap();
        word_ = other.word_;
        changing_ = other.changing_;
        other.word_ = nullptr;
    }
    return *this;
}

DWORD Generation::Map(const std::string &root) {
    Unmap();
    const std::string path = root + "/machine.gen";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    // Makers racing here all grow the file to the same size; none shrinks it.
    struct stat st;
    DWORD error = fstat(fd, &st) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    if (error == ERROR_SUCCESS && st.st_size < static_cast<off_t>(sizeof(Word)) &&
        ftruncate(fd, sizeof(Word)) != 0)
        error = Win32ErrorFromErrno(errno);
    void *map = MAP_FAILED;
    if (error == ERROR_SUCCESS) {
        map = mmap(nullptr, sizeof(Word), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            error = Win32ErrorFromErrno(errno);
    }
    close(fd);
    if (error == ERROR_SUCCESS)
        word_ = static_cast<Word *>(map);
    return error;
}

void Generation::Unmap() {
    if (word_ != nullptr)
        munmap(word_, sizeof(Word));
    word_ = nullptr;
}

uint64_t Generation::Now() const { return word_ != nullptr ? word_->load() : 1; }

void Generation::BeginChange(uint64_t *seen) {
    if (word_ == nullptr) {
        *seen = 1;
        return;
    }
    // Only the holder of the write lock stores, so a plain read and store do;
    // a count left odd by a changer that died goes to the next odd number.
    *seen = word_->load();
    changing_ = (*seen | 1) + ((*seen & 1) ? 2 : 0);
    word_->store(changing_);
}

uint64_t Generation::EndChange() {
    if (word_ == nullptr)
        return 1;
    word_->store(changing_ + 1);
    return changing_ + 1;
}

} // namespace tobjplat::db
