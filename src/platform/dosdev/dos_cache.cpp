// The DOS device table as one thread last read it, answered from memory while
// no process of the node has changed the node since.
#include "dosdev/dos_cache.h"

#include "node/machine_db.h"

namespace tobjplat::db {
namespace {

// SQLite's NOCASE folds ASCII letters only; so does this.
unsigned char Folded(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Folded(a[i]) != Folded(b[i]))
            return false;
    return true;
}

} // namespace

// FNV-1a over the folded bytes.
size_t DosCache::FoldedHash::operator()(std::string_view name) const {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : name)
        hash = (hash ^ Folded(c)) * 1099511628211ull;
    return static_cast<size_t>(hash);
}

bool DosCache::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
    return SameNoCase(a, b);
}

DWORD DosCache::Refresh(Connection &c) {
    const uint64_t before = c.generation().Now();
    if (valid_ && generation_ == before && (before & 1) == 0)
        return ERROR_SUCCESS;
    Forget();
    // One statement reads the whole table from one snapshot of the database.
    Statement q(c, "SELECT n.name, t.target FROM dos_names n "
                   "JOIN dos_targets t ON t.name_id = n.id ORDER BY n.id, t.seq DESC");
    while (q.Step()) {
        std::string name = q.Text(0);
        if (entries_.empty() || entries_.back().name != name) {
            index_[name] = entries_.size();
            entries_.push_back(Entry{std::move(name), {}});
        }
        entries_.back().targets.push_back(q.Text(1));
    }
    if (q.error() != ERROR_SUCCESS) {
        Forget();
        return q.error();
    }
    // It serves later calls only when no change was under way or came while
    // it was read; this call uses it either way.
    const uint64_t after = c.generation().Now();
    valid_ = before == after && (before & 1) == 0;
    generation_ = before;
    return ERROR_SUCCESS;
}

void DosCache::Forget() {
    valid_ = false;
    staged_ = false;
    entries_.clear();
    index_.clear();
}

const DosCache::Entry *DosCache::Find(std::string_view name) const {
    const auto at = index_.find(name);
    if (at == index_.end() || entries_[at->second].targets.empty())
        return nullptr;
    return &entries_[at->second];
}

const std::vector<std::string> *DosCache::TargetsOf(std::string_view name) const {
    const Entry *entry = Find(name);
    return entry != nullptr ? &entry->targets : nullptr;
}

DWORD DosCache::Targets(std::string_view name, std::vector<std::string> *targets) const {
    const Entry *entry = Find(name);
    if (entry == nullptr) {
        targets->clear();
        return ERROR_FILE_NOT_FOUND;
    }
    *targets = entry->targets;
    return ERROR_SUCCESS;
}

bool DosCache::HasMapping(std::string_view name, std::string_view target) const {
    const Entry *entry = Find(name);
    if (entry == nullptr)
        return false;
    for (const std::string &t : entry->targets)
        if (SameNoCase(t, target))
            return true;
    return false;
}

void DosCache::Stage(Kind kind, const std::string &name, const std::string &target) {
    staged_ = true;
    kind_ = kind;
    name_ = name;
    target_ = target;
}

void DosCache::Committed(uint64_t before, uint64_t after) {
    const bool staged = staged_;
    staged_ = false;
    if (!valid_ || generation_ != before)
        return;
    // A change of the node that this snapshot was not told about leaves it stale.
    if (!staged) {
        valid_ = false;
        return;
    }
    Apply();
    generation_ = after;
}

// As the table's statements do it: a push puts the target first, under the
// name's first spelling or as a new name last; a removal takes the most recent
// matching target, and a name without targets is gone (a later push makes it
// anew, last).
void DosCache::Apply() {
    const auto at = index_.find(name_);
    Entry *entry = at != index_.end() && !entries_[at->second].targets.empty()
                       ? &entries_[at->second]
                       : nullptr;
    if (kind_ == Kind::Push) {
        if (entry == nullptr) {
            index_[name_] = entries_.size();
            entries_.push_back(Entry{name_, {}});
            entry = &entries_.back();
        }
        entry->targets.insert(entry->targets.begin(), target_);
        return;
    }
    if (entry == nullptr) {
        valid_ = false;
        return;
    }
    for (auto t = entry->targets.begin(); t != entry->targets.end(); ++t)
        if (SameNoCase(*t, target_)) {
            entry->targets.erase(t);
            return;
        }
    valid_ = false;
}

} // namespace tobjplat::db
