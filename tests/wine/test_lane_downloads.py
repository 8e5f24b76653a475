"""The download scenarios of tests/e2e on the Windows build under Wine (see lane.py): the same
test functions and tables, with Wine's known codes and CR LF on standard output.

Rows kept on the Linux build, with the reason:
- a cancel during a head trickled one line every 4 s: Wine 8 applies
  WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT to each wait for a part of the head, not to the whole
  head as Windows documents, so the call held the cancel for as long as the head lasted;
- the probe's and the segments' trickled heads: Wine's WinHTTP has no isolated pools, so no
  segment runs;
- the CONNECT proxy rows: the lane reaches the origin directly;
- whether the flush before a rename happened: the POSIX platform's durability record exists on Linux
  only; the lane runs the readers' rows for their outcomes.

Under Wine the read-only rows show the outcomes, not the skipped flush: Wine keeps the attribute
as the mode's write bits, which bind no open of root, the lane's user, though its DeleteFileW
refuses such a file with 5 as Windows does (see tests/conformance/file_calls_probe.cpp).
"""
from lane import cache, download, lane, lane_network, lane_pki, origin, wine_cache  # noqa: F401  (fixtures; first, for the paths)

import pytest

import test_download_basic
import test_download_cancel
from test_download_basic import (  # noqa: F401
    test_a_finished_file_under_another_name_is_verified_and_renamed,
    test_a_payload_7z_created_during_the_download_is_left_alone,
    test_a_read_only_finished_file,
    test_a_status_file_that_cannot_be_replaced_still_gives_the_failures_exit_code,
    test_a_status_reader_without_delete_sharing_fails_the_run_with_access_denied,
    test_failures_before_the_lock_write_no_line,
    test_a_second_download_while_another_runs_is_refused,
    test_a_second_process_while_the_lock_is_held_changes_nothing,
    test_a_wrong_finished_file_is_deleted_and_the_payload_downloaded,
    test_a_wrong_payload_from_the_server_is_never_kept,
    test_fresh_download_then_the_same_cache_again,
)
from test_download_cancel import (  # noqa: F401
    test_a_cancel_while_the_single_streams_answer_is_awaited_keeps_the_partial_file,
    test_a_signal_in_the_body_keeps_the_bytes_for_the_next_run,
    test_a_signal_in_the_pause_is_noticed_within_a_step,
    test_an_event_signalled_before_a_fresh_start,
    test_an_event_signalled_before_the_start_wins_over_a_finished_payload,
)
from test_download_resume import (  # noqa: F401
    test_a_complete_body_whose_attempt_fails_is_verified_not_fetched_again,
    test_a_complete_but_wrong_body_whose_attempt_fails_ends_the_run,
    test_a_cut_body_is_resumed_by_the_next_attempt,
    test_a_partial_download_of_an_earlier_run_is_continued,
    test_a_partial_file_longer_than_the_payload_is_emptied,
    test_a_range_that_ends_early_is_kept_and_continued,
    test_a_resumed_reply_that_breaks_the_pair_resets_both_files,
    test_a_resumed_reply_without_any_validator_is_accepted,
    test_a_validator_file_larger_than_4096_bytes_ends_the_run,
    test_an_overlong_etag_is_stored_as_no_validator,
    test_last_modified_serves_as_validator_when_there_is_no_strong_etag,
    test_the_stored_validator_decides_whether_to_resume,
    test_without_any_validator_a_cut_download_starts_again_from_zero,
)
from test_download_retry import test_failures_that_end_the_run, test_two_retryable_failures_then_success  # noqa: F401
from test_download_responses import (  # noqa: F401
    test_a_bad_reply_to_a_fresh_request,
    test_content_encoding_identity_is_accepted,
    test_a_bad_reply_to_a_resumed_request_keeps_the_partial_file,
)
from test_cleanup import (  # noqa: F401
    test_a_cache_file_that_is_a_directory_stops_the_sequence,
    test_any_other_directory_is_refused_with_nothing_deleted,
    test_fixed_location_in_other_letter_case_is_accepted,
    test_foreign_file_keeps_the_directory_and_only_it,
    test_missing_cache_directory_is_created_and_removed,
    test_read_only_files_are_removed_and_only_the_programs_own,
    test_full_cache_is_removed_and_its_parents_kept,
    test_lock_held_by_another_process_deletes_nothing,
)


@pytest.mark.parametrize("row", [row for row in test_download_cancel.SLOW_SERVERS
                                 if row != test_download_cancel.TRICKLED_HEAD
                                 and row not in test_download_cancel.SEGMENTED_ROWS])
def test_a_cancel_ends_the_run_within_seconds_whatever_the_server_does(download, row):
    test_download_cancel.test_a_cancel_ends_the_run_within_seconds_whatever_the_server_does(download, row)


@pytest.mark.parametrize("share, outcome", [(share, outcome) for share, _, outcome in test_download_basic.READERS])
def test_a_reader_of_the_finished_file_during_its_rename(download, share, outcome):
    test_download_basic.check_a_reader_during_the_rename(download, share, outcome)
