/* A C99 program against include/quorvel/check.h only: the report of a
 * rejected, an accepted and a null document, each released once. */
#include <quorvel/check.h>
#include <stdio.h>
#include <string.h>

/* Failed expectations; main returns 1 when any expectation failed. */
static int failures = 0;

/* Compares only the first strlen(prefix) bytes, so later members may vary; a missing report counts
   as a failure and returns before the free, since there is nothing to release. */
static void expect_prefix(const char* what, const char* text, size_t len, const char* prefix) {
  char* report = quorvel_check_policy(text, len);
  if (report == NULL) {
    printf("%s: no report\n", what);
    ++failures;
    return;
  }
  if (strncmp(report, prefix, strlen(prefix)) != 0) {
    printf("%s: the report begins %.80s\n", what, report);
    ++failures;
  }
  quorvel_check_free(report);
}

int main(void) {
  static const char rejected[] = "{\"policy_name\": \"\"}";
  static const char accepted[] = "{\"policy_name\": \"c\", \"active\": false}";
  expect_prefix("rejected", rejected, sizeof rejected - 1,
                "{\"verdict\":\"rejected\",\"kind\":\"EmptyField\",");
  expect_prefix("accepted", accepted, sizeof accepted - 1,
                "{\"verdict\":\"accepted\",\"kind\":null,");
  /* The null text comes with length 3, so the report must be built from the null pointer alone. */
  expect_prefix("null", NULL, 3, "{\"verdict\":\"rejected\",\"kind\":\"NullText\",");
  quorvel_check_free(NULL);
  return failures == 0 ? 0 : 1;
}
