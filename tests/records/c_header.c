/* The records library's header stays plain C: this program includes it,
 * makes a session, formats one record and checks the line. */
#include <stdio.h>
#include <string.h>

#include "orvoLogRecords.h"

/* The exit code is the verdict: 0 when the line and counts match, 1 otherwise, with the details on
   stderr. */
int main(void) {
    static const char record[] = "{\"type\":\"application\",\"pid\":42,\"text\":\"from C\"}\n";
    orvoLogRecordsOption options[1];
    orvoLogRecordsSession *session = NULL;
    orvoLogRecordsResult *result = NULL;
    char *message = NULL;
    int32_t status;
    int ok;
    /* Two fields are enough for the expected line: pid also prints the file ID, 0 here as the
       record gives none. */
    options[0].name = "fields";
    options[0].value = "pid,text";
    status = orvoLogRecordsOpenSession(options, 1, &session, &message);
    if (status != ORVOLOG_RECORDS_OK) {
        fprintf(stderr, "session: status %d, %s\n", (int)status, message ? message : "(none)");
        orvoLogRecordsFree(message);
        return 1;
    }
    orvoLogRecordsFree(message);
    /* The length leaves out the string's terminating null but keeps the record's newline. */
    status = orvoLogRecordsFormat(session, record, sizeof record - 1, 0, &result);
    /* 24 is the 23 characters of the line plus its newline; testing the status first keeps a
       failed call's result from being dereferenced. */
    ok = status == ORVOLOG_RECORDS_OK && result->outputLength == 24 &&
         strcmp(result->output, "PID:42 File ID:0 from C\n") == 0 && result->reportCount == 0 &&
         result->counts.read == 1 && result->counts.shown == 1;
    if (!ok) fprintf(stderr, "status %d, output '%s'\n", (int)status, result ? result->output : "(none)");
    orvoLogRecordsFreeResult(result);
    orvoLogRecordsCloseSession(session);
    return ok ? 0 : 1;
}
