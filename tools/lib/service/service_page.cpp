/*
 * Builds the part of a man page that the node's services have in common, joining fixed wording
 * with the caller's texts and the options read from the CLI11 app. The app needs its name and
 * options set beforehand, since both are copied into the page here.
 */
#include "service/service_page.h"

namespace tobjservice {

manpage::Page ServicePage(const CLI::App &app, const ServiceText &text) {
    const std::string &name = app.get_name();
    manpage::Page page;
    page.name = name;
    page.summary = text.summary;
    page.synopsis = {name + " [--machine DIR] [OPTIONS]", name + " --help", name + " --version"};
    // For an app named "tobjnode" the unit named here is "tobjnode@.service".
    page.description = text.description + "\n\nIt says \"ready\" on its ready descriptor " + text.ready_when +
                       " (and tells systemd, under Type=notify), or why it cannot, and stops on SIGTERM "
                       "or SIGINT. It is started by " +
                       text.started_by + ", or by the unit " + name + "@.service.";
    // Passing true lists --help as well, since this page has no commands section.
    page.options = manpage::OptionsOf(app, true);
    page.exit_status = {
        {"0", "stopped by SIGTERM or SIGINT"},
        {"1", "could not start (the reason is on the ready descriptor and in its log), or stopped on "
              "an error"},
        {"2", "the command line is wrong, or no machine root was given"},
    };
    page.environment = {
        {"TOBJ_MACHINE", "The machine root of the node, when --machine is not given."},
        {"NOTIFY_SOCKET", "Set by systemd: where the service says that it is ready."},
    };
    return page;
}

} // namespace tobjservice
