// A generated Steam installation with TF2, laid out as Steam leaves it on Linux and as
// the program's discovery reads it: the root under $XDG_DATA_HOME/Steam with
// steamapps/libraryfolders.vdf listing one library that holds app 440, its
// appmanifest_440.acf naming the install folder, and the game folder whose tf/ has
// gameinfo.txt and steam.inf with the patch version.
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'

function write(file, text) {
  mkdirSync(dirname(file), { recursive: true })
  writeFileSync(file, text)
}

/** A game folder that passes the program's TF2 check; steam.inf only with a patch version. */
export function makeTf2Game(gameDir, patchVersion) {
  write(join(gameDir, 'tf/gameinfo.txt'), '"GameInfo"\n{\n\tgame\t"Team Fortress 2"\n}\n')
  if (patchVersion) write(join(gameDir, 'tf/steam.inf'), `ClientVersion=1\nPatchVersion=${patchVersion}\nProductName=tf2\n`)
  mkdirSync(join(gameDir, 'tf/custom'), { recursive: true })
  return { gameDir, tfDir: join(gameDir, 'tf'), customDir: join(gameDir, 'tf/custom') }
}

/** Steam with TF2 in its own library, under `home`'s data folder. */
export function makeSteamLibrary(home, { patchVersion = '9530000' } = {}) {
  const root = join(home.data, 'Steam')
  const library = root
  write(
    join(root, 'steamapps/libraryfolders.vdf'),
    `"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"${library}"\n\t\t"apps"\n\t\t{\n` +
      `\t\t\t"228980"\t\t"1000"\n\t\t\t"440"\t\t"2000"\n\t\t}\n\t}\n}\n`,
  )
  write(join(library, 'steamapps/appmanifest_440.acf'), '"AppState"\n{\n\t"appid"\t\t"440"\n\t"installdir"\t\t"Team Fortress 2"\n}\n')
  const game = makeTf2Game(join(library, 'steamapps/common/Team Fortress 2'), patchVersion)
  return { root, library, patchVersion, ...game }
}
