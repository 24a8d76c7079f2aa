/* Formats one message through the installed library and prints the line,
 * then the German label of an application message, which comes from the
 * installed logging bundle when the library finds it. */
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
    int status = orvoLogFormatMessage(NULL, NULL, "UTC", ORVOLOG_FMT_TIME | ORVOLOG_FMT_TEXT, message, &line);
    if (status == ORVOLOG_OK && line != NULL) puts(line);
    orvoLogFree(line);
    orvoLogDestroyMessage(message);
    char *label = NULL;
    if (status == ORVOLOG_OK) status = orvoLogGetLocalizedMsgType("de", ORVOLOG_MSG_APPLICATION, &label);
    if (status == ORVOLOG_OK && label != NULL) puts(label);
    orvoLogFree(label);
    orvoLog_cleanup(1);
    return status;
}
