// The node's network settings from its registry and its cluster's cluster.conf.
#include <charconv>
#include <fstream>
#include <string>
#include <vector>

#include "node/machine_db.h"
#include "registry/registry_db.h"
#include "tobjplat/node/machine.h"
#include "tobjplat/node/node_network.h"
#include "tobjplat/win32/registry.h"

namespace tobjplat {
namespace {

// A REG_SZ value as text (its terminator and anything after it left out).
DWORD TextValue(db::Connection &c, reg::KeyId key, const char *name, std::string *text) {
    // A missing value counts as success and leaves *text as the caller had it, so the default set
    // by NodeNetwork{} stays. A value of any type but the two string ones is ERROR_INVALID_DATA.
    reg::Value value;
    const DWORD error = reg::GetValue(c, key, name, &value);
    if (error == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        return error;
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    text->assign(value.data.begin(), value.data.end());
    text->resize(text->find('\0') == std::string::npos ? text->size() : text->find('\0'));
    return ERROR_SUCCESS;
}

// The whole text must be decimal digits: from_chars skips no blanks and takes no plus sign, so "
// 7000" and "7000 " are both refused. *port is written only on success.
bool ParsePort(const std::string &text, uint16_t *port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range is checked before the cast to 16 bits, which would turn 65536 into 0. Digits too
    // long for an unsigned show up in ec.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// agent_port of <dir>/cluster.conf: 0 when the file or the line is not there.
DWORD ClusterPort(const std::string &dir, uint16_t *port) {
    *port = 0;
    std::ifstream conf(dir + "/cluster.conf");
    std::string line;
    // The first matching line decides, and the name must match exactly from the line's start:
    // "agent_port =7000" is passed over because of the blank before the sign. A file that did not
    // open skips the loop.
    while (conf && std::getline(conf, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line.compare(0, eq, "agent_port") != 0)
            continue;
        return ParsePort(line.substr(eq + 1), port) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

} // namespace

// The port comes from AgentPort, else from the cluster's file, else the default. A malformed value
// in either source is an error and does not fall through to the next one. After a failure *network
// may be partly filled.
DWORD ReadNodeNetwork(NodeNetwork *network) {
    *network = NodeNetwork{};
    db::Connection c;
    if (const DWORD error = db::OpenNode(&c); error != ERROR_SUCCESS)
        return error;
    std::vector<std::string> names;
    reg::KeyId key = 0;
    if (const DWORD error = reg::SplitKeyPath(kNetworkKey, &names); error != ERROR_SUCCESS)
        return error;
    DWORD error = reg::FindKey(c, reg::kLocalMachine, names, &key);
    if (error == ERROR_FILE_NOT_FOUND) {
        network->agent_port = kDefaultAgentPort;
        return ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS)
        error = TextValue(c, key, "Address", &network->address);
    if (error == ERROR_SUCCESS)
        error = TextValue(c, key, "ClusterDir", &network->cluster_dir);
    if (error != ERROR_SUCCESS)
        return error;
    reg::Value port;
    error = reg::GetValue(c, key, "AgentPort", &port);
    if (error == ERROR_SUCCESS) {
        if (port.type != REG_DWORD || port.data.size() != 4)
            return ERROR_INVALID_DATA;
        // The bytes are little-endian: 58 1B 00 00 gives 0x1B58, which is 7000. Each is widened
        // first so that the shift by 24 cannot reach the sign bit of an int.
        const uint32_t value = uint32_t{port.data[0]} | (uint32_t{port.data[1]} << 8) |
                               (uint32_t{port.data[2]} << 16) | (uint32_t{port.data[3]} << 24);
        if (value == 0 || value > 65535)
            return ERROR_INVALID_DATA;
        network->agent_port = static_cast<uint16_t>(value);
        return ERROR_SUCCESS;
    }
    if (error != ERROR_FILE_NOT_FOUND)
        return error;
    if (!network->cluster_dir.empty())
        if (const DWORD conf = ClusterPort(network->cluster_dir, &network->agent_port);
            conf != ERROR_SUCCESS)
            return conf;
    // Zero can stand for "not set" because ParsePort refuses it as a port.
    if (network->agent_port == 0)
        network->agent_port = kDefaultAgentPort;
    return ERROR_SUCCESS;
}

std::string ClusterKeyPath() { return MachineRoot() + "/cluster.key"; }

} // namespace tobjplat
