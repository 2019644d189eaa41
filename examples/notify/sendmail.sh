#!/bin/sh
# A mail for each page. Needs a sendmail command (Debian: any mail transport
# agent, such as postfix, exim4 or msmtp-mta). The argument is the address.
#   yarrow --notify="/path/to/sendmail.sh sysop@example.org" ...
to=${1:?usage: sendmail.sh ADDRESS}
{
    printf 'To: %s\nSubject: BBS %s, node %s: %s\n\n' "$to" "$YARROW_EVENT" "$YARROW_NODE" "$YARROW_CALLER"
    printf 'Caller:  %s\nReason:  %s\nKind:    %s\nOutcome: %s\nBBS:     %s\nTime:    %s\n' \
        "$YARROW_CALLER" "$YARROW_REASON" "$YARROW_KIND" "${YARROW_OUTCOME:--}" "$YARROW_BBS" "$YARROW_TIME"
} | /usr/sbin/sendmail -i -- "$to"
