"""Archives formatted on a real cluster of worker processes, against the
tool and against read_frame."""
import gzip
import warnings

import pytest

distributed = pytest.importorskip("distributed")
import orvolog  # noqa: E402
import orvolog.dask  # noqa: E402
from conftest import CONFIG, EXAMPLES, faulty_lines, tool  # noqa: E402

OPTIONS = {"config": CONFIG, "tz": "UTC"}


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, distributed.Client(cluster) as made:
        yield made


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Plain files cut into several blocks, and gzip files, good and faulty."""
    folder = tmp_path_factory.mktemp("cluster")
    made = []
    for k, data in enumerate([EXAMPLES.read_bytes() * 3, faulty_lines(), EXAMPLES.read_bytes() + faulty_lines()]):
        plain = folder / ("part%d.jsonl" % k)
        plain.write_bytes(data)
        packed = folder / ("part%d.jsonl.gz" % k)
        packed.write_bytes(gzip.compress(data))
        made += [plain, packed]
    return made


@pytest.mark.parametrize("options,arguments,as_bag", [
    ({}, [], False),
    ({"output": "csv", "severity": "warning.."}, ["-O", "csv", "-p", "warning.."], False),
    ({"output": "json", "grep": "stock|fail"}, ["-O", "json", "-g", "stock|fail"], True),
])
def test_bag_output_is_the_tools(client, files, options, arguments, as_bag):
    import dask.bag

    expected, _, _ = tool("-c", CONFIG, "--tz", "UTC", *arguments, *files)
    paths = dask.bag.from_sequence([str(path) for path in files], npartitions=2) if as_bag else files
    bag = orvolog.dask.format_bag(paths, blocksize=700, **OPTIONS, **options)
    assert bag.npartitions > len(files)  # plain files are cut into blocks
    assert b"".join(bag.compute()) == expected


def test_each_worker_keeps_its_sessions(client, files):
    def sessions():
        return {key: id(formatter) for key, formatter in orvolog.dask._sessions.items()}

    orvolog.dask.format_bag(files, blocksize=700, **OPTIONS).compute()
    before = client.run(sessions)
    orvolog.dask.format_bag(files, blocksize=700, **OPTIONS).compute()
    assert client.run(sessions) == before
    assert len(before) == 2 and all(len(kept) >= 1 for kept in before.values())


def test_cluster_frame_equals_read_frame(client, files):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        local = orvolog.read_frame(files, **OPTIONS)
    got = orvolog.dask.read_dataframe(files, blocksize=700, **OPTIONS).compute().reset_index(drop=True)
    assert len(local) > 20
    assert got.equals(local) and (got.dtypes == local.dtypes).all()


def test_a_bad_option_is_told_before_the_cluster_works():
    with pytest.raises(ValueError, match="--severity"):
        orvolog.dask.format_bag([EXAMPLES], severity="worst")
