"""The download scenarios of tests/e2e on the Windows build under Wine (see lane.py): the same
test functions and tables, with Wine's known codes and CR LF on standard output."""
import json

from lane import cache, download, lane, lane_network, lane_pki, origin, wine_cache  # noqa: F401  (fixtures)
from lane import WINDOWS_BUILD

from test_download_basic import (  # noqa: F401
    test_a_finished_file_under_another_name_is_verified_and_renamed,
    test_a_second_download_while_another_runs_is_refused,
    test_a_second_process_while_the_lock_is_held_changes_nothing,
    test_a_wrong_finished_file_is_deleted_and_the_payload_downloaded,
    test_a_wrong_payload_from_the_server_is_never_kept,
    test_fresh_download_then_the_same_cache_again,
)
from test_download_cancel import (  # noqa: F401
    test_a_signal_in_the_body_keeps_the_bytes_for_the_next_run,
    test_a_signal_in_the_pause_is_noticed_within_a_step,
    test_an_event_signalled_before_a_fresh_start,
    test_an_event_signalled_before_the_start_wins_over_a_finished_payload,
)
from test_download_resume import (  # noqa: F401
    test_a_cut_body_is_resumed_by_the_next_attempt,
    test_a_partial_download_of_an_earlier_run_is_continued,
    test_a_resumed_reply_that_breaks_the_pair_resets_both_files,
    test_last_modified_serves_as_validator_when_there_is_no_strong_etag,
    test_the_stored_validator_decides_whether_to_resume,
)
from test_download_retry import test_failures_that_end_the_run, test_two_retryable_failures_then_success  # noqa: F401
from test_download_responses import (  # noqa: F401
    test_a_bad_reply_to_a_fresh_request,
    test_a_bad_reply_to_a_resumed_request_keeps_the_partial_file,
)
from test_cleanup import (  # noqa: F401
    test_a_cache_file_that_is_a_directory_stops_the_sequence,
    test_any_other_directory_is_refused_with_nothing_deleted,
    test_foreign_file_keeps_the_directory_and_only_it,
    test_full_cache_is_removed_and_its_parents_kept,
    test_lock_held_by_another_process_deletes_nothing,
)
