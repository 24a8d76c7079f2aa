/* Formats one message through the installed library and prints the line,
 * then the German label of an application message, which comes from the
 * installed logging bundle when the library finds it, then one record
 * through the installed records library. */
#include <stdio.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "orvoLogRecords.h"

/* The record's text as the records library shows it (no configuration). */
static int formatRecord(void) {
    static const char block[] = "{\"type\":\"application\",\"text\":\"records too\"}\n";
    const orvoLogRecordsOption options[] = {{"fields", "text"}, {"no-config", NULL}};
    orvoLogRecordsSession *session = NULL;
    int32_t status = orvoLogRecordsOpenSession(options, 2, &session, NULL);
    orvoLogRecordsResult *result = NULL;
    if (status == ORVOLOG_RECORDS_OK) status = orvoLogRecordsFormat(session, block, sizeof block - 1, 0, &result);
    if (status == ORVOLOG_RECORDS_OK) fputs(result->output, stdout);
    orvoLogRecordsFreeResult(result);
    orvoLogRecordsCloseSession(session);
    return status;
}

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
    /* After the label: the records library opens the bundle in its own
     * session's language, and the process keeps the one opened first. */
    if (status == ORVOLOG_OK) status = formatRecord();
    orvoLog_cleanup(1);
    return status;
}
