/* The public headers stay plain C: this program includes them, formats one
 * message through the library and checks the line. */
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
    orvoLogFree(line);
    orvoLogDestroyMessage(message);
    return ok ? 0 : 1;
}
