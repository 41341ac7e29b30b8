package com.zorvan.storage.loftmeter.handlers;

/**
 * A starting point for the Java side of the loftmeter password reader.
 *
 * The library binds its two native methods to this class by name, so keep the package, the class name
 * and the two declarations as they are; everything else is yours to change. Put this file at
 * com/zorvan/storage/loftmeter/handlers/ConfigHandler.java in your sources, or try it as it stands:
 *
 *   javac -d classes ConfigHandler.java
 *   java --enable-native-access=ALL-UNNAMED -Djava.library.path=LIBDIR -cp classes \
 *       com.zorvan.storage.loftmeter.handlers.ConfigHandler
 *
 * LIBDIR is the folder that holds libloftmeter.so (Linux: /usr/lib/jni from the Debian package, which
 * Debian's own JVMs search anyway and other JDKs, such as Temurin, Zulu, Corretto or Oracle's, do not;
 * or lib/jni below the unpacked TGZ) or loftmeter.dll (Windows: the one of the JVM's width). Instead of
 * the option, System.load with the file's full path ("/usr/lib/jni/libloftmeter.so.1") may take the
 * place of System.loadLibrary below. Run it from a terminal or a console window: with its input piped
 * or redirected, the read fails at once.
 *
 * Java 24 and later warn at the load ("A restricted method in java.lang.System has been called"), and a
 * later Java will refuse it, unless native access is enabled: add --enable-native-access=ALL-UNNAMED to
 * the java command (the module's name instead of ALL-UNNAMED for a module; for java -jar the manifest
 * line "Enable-Native-Access: ALL-UNNAMED"). Java 17 and later accept the flag.
 *
 * What readPassword returns: one word, ended by the first blank or tab (the rest of the line is
 * discarded, so a password cannot hold a blank), of at most 16 bytes as the console sends them (the
 * Windows build refuses more, the Linux build cuts after 17), decoded from the console's encoding
 * (UTF-8 on Linux, the console's input code page on Windows) into the characters typed. For its bytes,
 * take password.getBytes(StandardCharsets.UTF_8): the same on every system for the same characters.
 */
public class ConfigHandler {
    static {
        System.loadLibrary("loftmeter"); // libloftmeter.so on Linux, loftmeter.dll on Windows
    }

    /** One password typed at the console, read with the echo off; "" on any failure. */
    public native String readPassword();

    /** The key of the most recent failure, or "Zephrans_Config.unknownPasswordError" if none. */
    public native String passwordError();

    /** What a failure's key means, in words for the user. */
    public static String describe(String key) {
        switch (key) {
        case "Zephrans_Config.GetConsoleMode":
        case "Zephrans_Config.tcgetattr":
            return "the input is not a console (a pipe or a file)";
        case "Zephrans_Config.SetConsoleMode":
        case "Zephrans_Config.tcsetattr":
            return "the echo could not be switched off";
        case "Zephrans_Config.scanf":
            return "the input ended before a password was typed";
        case "Zephrans_Config.emptyPassword":
            return "the password is empty";
        case "Zephrans_Config.invalidPassword":
            return "the password is too long or not valid text";
        default:
            return "no failure recorded";
        }
    }

    public static void main(String[] args) {
        ConfigHandler console = new ConfigHandler();
        System.out.print("Password: "); // the library prints nothing itself: no prompt, no line end
        System.out.flush();
        String password = console.readPassword();
        System.out.println();
        if (password.isEmpty()) {
            String key = console.passwordError();
            System.out.println("No password read (" + key + "): " + describe(key));
            System.exit(1);
        }
        // A character beyond U+FFFF is two chars of a Java string: count the characters typed.
        int characters = password.codePointCount(0, password.length());
        System.out.println("Read a password of " + characters
                + (characters == 1 ? " character." : " characters."));
    }
}
