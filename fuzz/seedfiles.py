"""What the seed scripts share: writing a fuzzer's starting inputs into its corpus folder."""
import os


def write_seeds(root, target, seeds, prefix="seed-"):
    """Writes each seed (name: bytes) as ROOT/TARGET/PREFIX+name; files already there are left alone."""
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        path = os.path.join(folder, prefix + name)
        if not os.path.exists(path):
            with open(path, "wb") as out:
                out.write(data)
