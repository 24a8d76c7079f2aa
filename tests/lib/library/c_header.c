/* The public headers stay plain C: this program includes them, formats one
 * message through the library and checks the line. It also checks that the
 * header's version macros name the project's version (given by the build). */
#include <stdio.h>
#include <string.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogL10nPlugin.h"
#include "orvoLogHost.h"

int main(void) {
    LogMessage *message = orvoLogCreateMessage();
    char *line = NULL;
    int status;
    int ok;
    orvoLogSetMsgType(message, ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgPid(message, 42);
    orvoLogSetMsgText(message, "from C");
    status = orvoLogFormatMessage(NULL, NULL, NULL, ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT, message, &line);
    ok = status == ORVOLOG_OK && line != NULL && strcmp(line, "PID:42 File ID:0 from C") == 0;
    if (!ok) fprintf(stderr, "status %d, line '%s'\n", status, line ? line : "(null)");
    if (ORVOLOG_FORMATMSG_VERSION_MAJOR != ORVOLOG_TEST_PROJECT_VERSION_MAJOR ||
        ORVOLOG_FORMATMSG_VERSION_MINOR != ORVOLOG_TEST_PROJECT_VERSION_MINOR ||
        ORVOLOG_FORMATMSG_VERSION_PATCH != ORVOLOG_TEST_PROJECT_VERSION_PATCH ||
        ORVOLOG_FORMATMSG_VERSION != ORVOLOG_TEST_PROJECT_VERSION_MAJOR * 10000 +
                                         ORVOLOG_TEST_PROJECT_VERSION_MINOR * 100 +
                                         ORVOLOG_TEST_PROJECT_VERSION_PATCH) {
        fprintf(stderr, "header version %d (%d.%d.%d), project version %d.%d.%d\n", ORVOLOG_FORMATMSG_VERSION,
                ORVOLOG_FORMATMSG_VERSION_MAJOR, ORVOLOG_FORMATMSG_VERSION_MINOR, ORVOLOG_FORMATMSG_VERSION_PATCH,
                ORVOLOG_TEST_PROJECT_VERSION_MAJOR, ORVOLOG_TEST_PROJECT_VERSION_MINOR,
                ORVOLOG_TEST_PROJECT_VERSION_PATCH);
        ok = 0;
    }
    orvoLogFree(line);
    orvoLogDestroyMessage(message);
    return ok ? 0 : 1;
}
