/* Formats one message through the installed library and prints the line. */
#include <stdio.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"

int main(void) {
    LogMessage *message = orvoLogCreateMessage();
    if (message == NULL) return 1;
    orvoLogSetMsgType(message, ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgTimestamp(message, 1005);
    orvoLogSetMsgText(message, "installed and found");
    char *line = NULL;
    const int status = orvoLogFormatMessage(NULL, NULL, "UTC", ORVOLOG_FMT_TIME | ORVOLOG_FMT_TEXT, message, &line);
    if (status == ORVOLOG_OK && line != NULL) puts(line);
    orvoLogFree(line);
    orvoLogDestroyMessage(message);
    orvoLog_cleanup(1);
    return status;
}
